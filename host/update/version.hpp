#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers, empty for a release
  std::string build;        // dot-separated identifiers, empty when absent

  std::string to_string() const;
};

// Parses a strict semantic version after dropping any leading "v" characters.
// Returns nothing for anything else (leading zeros, empty identifiers, spaces...).
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence, then build metadata as a final tie-break:
// pre-releases rank below their release; identifiers that are all digits compare
// by value and below alphanumeric ones; a shorter list of equal identifiers
// ranks lower; no build metadata ranks below any.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// True when `offered` is strictly newer than `running`.
bool is_newer(const Version& offered, const Version& running);

}  // namespace orvane::update
