/*
 * Turns the distribution's os-release file into a struct of four strings. The reader tries two
 * locations in order, loads the first readable one whole under a size limit and hands the text to
 * the parser, which splits it into lines and unquotes each value. A missing file and an absent key
 * both end as empty strings.
 */
#include "host/device/linux/os_release.hpp"

#include <fstream>

#include "common/utf8.hpp"
#include "host/device/probe.hpp"

namespace orvane::device::linux {
namespace {

constexpr size_t kMaxOsReleaseBytes = 64 * 1024;

// A value as the shell would read it: quotes removed, escapes resolved.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A quote of the other kind inside a quoted value reaches the last branch and is kept: "it's"
    // gives it's.
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      out += value[++i];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so a file of exactly 65536 bytes passes, while
  // 65537 bytes read show that it is too large.
  std::string text(kMaxOsReleaseBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<size_t>(in.gcount()) > kMaxOsReleaseBytes) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  OsRelease release;
  const std::string decoded = utf8_lossy(text);
  // `rest`, `line` and `key` are views into `decoded`, which must therefore outlive the loop.
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = trim_ascii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value = unquote(line.substr(equals + 1));
    if (key == "ID")
      release.id = value;
    else if (key == "ID_LIKE")
      release.id_like = value;
    else if (key == "VERSION_ID")
      release.version_id = value;
    else if (key == "PRETTY_NAME")
      release.pretty_name = value;
  }
  return release;
}

OsRelease read_os_release(const std::filesystem::path& root) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = read_small_file(under_root(root, file))) return parse_os_release(*text);
  return {};
}

}  // namespace orvane::device::linux
