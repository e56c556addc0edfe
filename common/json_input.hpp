#pragma once
// JSON from outside the program (files, HTTP answers): strict, bounded, and
// never thrown on.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Nesting beyond this is refused; no document the host reads comes close.
inline constexpr size_t kMaxJsonDepth = 64;

// Parses `text` as one strict JSON document: no byte-order mark, no comments,
// no NUL byte, nested at most `max_depth` levels. A discarded value when it is not.
nlohmann::json parse_strict_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The whole content of `path` when it is a regular file of at most `max_bytes`;
// nullopt for anything else (missing, a directory, a FIFO, a device, too
// large, unreadable). Opens without blocking, so a FIFO never holds the caller.
std::optional<std::string> read_regular_file(const std::string& path, size_t max_bytes);

// The member `name` of `doc` when `doc` is an object and the member a string;
// nothing otherwise.
std::optional<std::string> string_member(const nlohmann::json& doc, const char* name);

}  // namespace orvane
