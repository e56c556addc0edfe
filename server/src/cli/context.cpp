#include "server/src/cli/context.hpp"

#include <fstream>
#include <iostream>

#include "server/src/documents.hpp"

namespace orvane::server::cli {
namespace {

// Policies, provisions and manifests are small; a larger input is a mistake.
constexpr std::size_t kMaxInputBytes = 1024 * 1024;

std::string read_limited(std::istream& in, const std::string& file) {
  std::string text(kMaxInputBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxInputBytes)
    throw DocumentError(file + " is larger than " + std::to_string(kMaxInputBytes) + " bytes");
  return text;
}

}  // namespace

const DatabaseSpec& Context::database() {
  if (!spec_) spec_ = parse_database(database_, password_file_);
  return *spec_;
}

Services& Context::services() {
  if (!services_) {
    store_ = open_store(database(), 2, false);
    // Another process, the server, notices the changes through the database.
    services_ = std::make_unique<Services>(*store_, ServiceOptions{});
  }
  return *services_;
}

std::string read_input(const std::string& file) {
  if (file == "-") return read_limited(std::cin, "standard input");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DocumentError("cannot read " + file);
  return read_limited(in, file);
}

}  // namespace orvane::server::cli
