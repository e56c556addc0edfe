/*
 * Registers update manifests in the store as compact JSON and picks the newest by semantic
 * version, not by text or by the order the store returns.
 */
#include "server/src/services/releases.hpp"

#include "server/src/json_input.hpp"
#include "server/src/release_manifest.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {

std::string Releases::add(const nlohmann::json& manifest) {
  validate_manifest(manifest);
  const auto& version = manifest.contains("version") ? manifest["version"] : manifest["name"];
  store_.add_release(version.get<std::string>(), compact_json(manifest), utc_now());
  return version.get<std::string>();
}

std::optional<ReleaseRow> Releases::newest() {
  std::optional<ReleaseRow> newest;
  std::optional<SemVer> newest_version;
  for (auto& row : store_.releases()) {
    auto version = SemVer::parse(row.version);
    // 1.10.0 beats 1.9.0 here; a version that doesn't parse is skipped, and of two equal ones the
    // first read stays.
    if (version && (!newest_version || compare(*version, *newest_version) > 0)) {
      newest = std::move(row);
      newest_version = std::move(version);
    }
  }
  return newest;
}

}  // namespace orvane::server
