/*
 * Turns the --database value into a DatabaseSpec and opens the matching engine's store. The scheme
 * of the value picks the engine: a PostgreSQL URI stays whole, and anything else is taken as an
 * SQLite path. A database password may come from a file but not from the URI, and invalid
 * combinations throw std::runtime_error while parsing, before a store is opened.
 */
#include "server/src/store/open_store.hpp"

#include <fstream>
#include <regex>

#include "server/src/store/postgres/postgres_store.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace orvane::server {
namespace {

constexpr std::size_t kMaxPasswordBytes = 1024;

bool uri_has_password(const std::string& uri) {
  static const std::regex userinfo(R"(^[a-z]+://[^:/@?#]*:[^@/?#]*@)");
  static const std::regex query(R"([?&]password=)");
  return std::regex_search(uri, userinfo) || std::regex_search(uri, query);
}

std::string read_password_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the database password file " + path);
  // Asks for one byte more than allowed, so that an oversized file shows itself without being read
  // whole. The limit covers the whole file, not just its first line.
  std::string text(kMaxPasswordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxPasswordBytes)
    throw std::runtime_error("the database password file " + path + " is larger than " +
                             std::to_string(kMaxPasswordBytes) + " bytes");
  // Without a newline find gives npos and substr keeps the whole text. A carriage return left by a
  // CRLF ending is then removed, as it would otherwise become part of the password.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) throw std::runtime_error("the database password file " + path + " is empty");
  return text;
}

}  // namespace

std::string DatabaseSpec::display() const {
  return engine == Engine::sqlite ? "sqlite:" + location : pg::mask_uri(location);
}

DatabaseSpec parse_database(const std::string& value,
                            const std::optional<std::string>& password_file) {
  DatabaseSpec spec;
  if (value.starts_with("postgresql://") || value.starts_with("postgres://")) {
    if (uri_has_password(value))
      throw std::runtime_error(
          "the database URI " + pg::mask_uri(value) +
          " holds a password; give it in PGPASSWORD or with --database-password-file instead");
    spec.engine = DatabaseSpec::Engine::postgres;
    spec.location = value;
    if (password_file) spec.password = read_password_file(*password_file);
    return spec;
  }
  if (password_file) throw std::runtime_error("--database-password-file is for PostgreSQL only");
  // The prefix "sqlite:" is 7 characters long, so "sqlite:/data/a.db" gives "/data/a.db".
  spec.location = value.starts_with("sqlite:") ? value.substr(7) : value;
  if (spec.location.empty()) throw std::runtime_error("the SQLite database needs a path");
  return spec;
}

std::unique_ptr<Store> open_store(const DatabaseSpec& spec, std::size_t pool_size,
                                  bool listen_for_changes) {
  // SQLite uses neither the pool size nor the change listener setting.
  if (spec.engine == DatabaseSpec::Engine::sqlite)
    return std::make_unique<SqliteStore>(spec.location);
  return std::make_unique<PostgresStore>(pg::ConnectionSettings{spec.location, spec.password},
                                         pool_size, listen_for_changes);
}

}  // namespace orvane::server
