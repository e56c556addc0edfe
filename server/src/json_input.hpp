#pragma once
// Every JSON text the server reads from outside (request bodies, the
// administrator's files, stored documents) goes through here: strict JSON (no
// byte-order mark) whose nesting is checked before any document is built, so
// that a deeply nested text can neither exhaust the stack of the recursive
// serialiser nor hold the server busy building it.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::server {

// Deeper than anything the host or an administrator writes (a report with a
// browser inventory is five levels deep).
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in `text` is nested deeper than `max_depth`.
// Only brackets outside strings count; the text need not be valid JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The document, or nullopt when the text is not strict JSON, starts with a
// byte-order mark or nests deeper than `max_depth`.
std::optional<nlohmann::json> parse_json(std::string_view text,
                                         std::size_t max_depth = kMaxJsonDepth);

// A document as the server stores and sends it: compact, any invalid UTF-8
// replaced.
std::string compact_json(const nlohmann::json& doc);

// The nesting depth of a built document (a scalar is 0), without recursion.
std::size_t json_depth(const nlohmann::json& doc);

}  // namespace orvane::server
