#pragma once
// Update manifests that administrators register and /api/update serves.
#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server {

// A semantic version (MAJOR.MINOR.PATCH[-pre][+build]).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;

  // Parses after dropping any leading "v" characters; nullopt when invalid.
  static std::optional<SemVer> parse(std::string_view text);
};

// Precedence: numbers, then a release above its pre-releases, then the
// pre-release identifiers, then build metadata (byte order) as the last key.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// Checks a manifest the way the host's updater reads it: `version` (or `name`)
// a semantic version; `pub_date`, when present, RFC 3339; either `platforms`, an
// object of entries with string `url` and `signature`, or those two members at
// the top level. Returns the parsed version; throws DocumentError otherwise.
SemVer validate_manifest(const nlohmann::json& manifest);

}  // namespace orvane::server
