#include "common/json_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane {
namespace {

using nlohmann::json;

struct TooDeep {};

}  // namespace

json parse_strict_json(std::string_view text, size_t max_depth) {
  // The parser would skip a byte-order mark; strict JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) return json(json::value_t::discarded);
  // The parser also stops at a NUL byte as if the input ended there, which would
  // accept whatever follows it; strict JSON has no raw NUL anywhere.
  if (text.find('\0') != std::string_view::npos) return json(json::value_t::discarded);
  // The parser builds without recursion; refusing depth as it goes keeps every
  // later step (copy, dump, comparison) within the stack.
  const json::parser_callback_t limit_depth = [max_depth](int depth, json::parse_event_t event,
                                                          json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<size_t>(depth) >= max_depth)
      throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text, limit_depth, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return json(json::value_t::discarded);
  }
}

std::optional<std::string> read_regular_file(const std::string& path, size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info;
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<size_t>(info.st_size) <= max_bytes) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        text = std::move(buffer);
        break;
      }
      // The file may have grown since fstat.
      if (buffer.size() + static_cast<size_t>(n) > max_bytes) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

std::optional<std::string> string_member(const json& doc, const char* name) {
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace orvane
