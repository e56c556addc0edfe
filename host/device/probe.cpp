/*
 * Looks up paths, directories and JSON files for the inventories, turning failures into false, an
 * empty list or nullopt. read_json_file hands its text to parse_json_text, so content from a file
 * and content already in memory pass the same UTF-8 and JSON checks.
 */
#include "host/device/probe.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "common/environment.hpp"
#include "common/json_input.hpp"
#include "common/utf8.hpp"

namespace orvane::device {

namespace fs = std::filesystem;

fs::path under_root(const fs::path& root, std::string_view path) {
  if (root == "/") return fs::path(path);
  // Joined as text because the path library's / operator would drop the root when the right side
  // is absolute. Root "/tmp/r/" with "/etc/x" gives "/tmp/r/etc/x".
  std::string joined = root.string();
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (path.empty() || path.front() != '/') joined += '/';
  joined += path;
  return fs::path(joined);
}

bool path_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool directory_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<fs::path> list_directory(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  // The error is tested before the iterator is used; when a step fails midway, the entries
  // gathered so far are returned.
  for (const fs::directory_iterator end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  return entries;
}

std::optional<nlohmann::json> read_json_file(const fs::path& file) {
  // Browser profiles keep preferences of a few megabytes; anything far larger,
  // or not a regular file, is not read.
  constexpr size_t kMaxBrowserFileBytes = 64 * 1024 * 1024;
  const auto text = read_regular_file(file.string(), kMaxBrowserFileBytes);
  if (!text) return std::nullopt;
  return parse_json_text(*text);
}

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = parse_strict_json(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string home_or_empty() {
  auto home = env_var("HOME");
  if (!home || !is_valid_utf8(*home)) return "";
  return *home;
}

}  // namespace orvane::device
