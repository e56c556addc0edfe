#pragma once
// The parts of a request target the API reads: the path and its query members.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server {

// Decodes %XX escapes (and "+" as a space when `plus_is_space`); nullopt for a
// malformed escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

struct Target {
  std::string_view path;                                   // still encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order

  // The first value of a query member, or the empty string.
  std::string param(std::string_view name) const;
};

// Splits a request target ("/path?a=1&b=2"); members with malformed escapes are
// left out.
Target parse_target(std::string_view target);

}  // namespace orvane::server
