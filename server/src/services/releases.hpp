#pragma once
// Releases for the update endpoint: manifests registered by version.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store.hpp"

namespace orvane::server {

class Releases {
 public:
  explicit Releases(Store& store) : store_(store) {}

  // Validates the manifest and registers it under its version (replacing an
  // earlier one of the same version); returns the version.
  std::string add(const nlohmann::json& manifest);
  std::vector<ReleaseRow> list() { return store_.releases(); }
  // The release with the highest version, if any.
  std::optional<ReleaseRow> newest();

 private:
  Store& store_;
};

}  // namespace orvane::server
