/*
 * Bounds JSON nesting, in raw text and in built documents. Both depth counts take a scalar as 0
 * and [] as 1, and neither recurses, so deep input cannot use up the call stack.
 */
#include "server/src/json_input.hpp"

#include "common/json_input.hpp"

#include <utility>
#include <vector>

namespace orvane::server {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers never get here; they would wrap the unsigned count.
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  auto doc = parse_strict_json(text, max_depth);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::size_t json_depth(const nlohmann::json& doc) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&doc, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    // depth counts the containers around the node: in [[1]] the inner array has 1, so the result
    // is 2.
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::string compact_json(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::server
