#pragma once
// Releases for the update endpoint (the releases table).
#include <string>
#include <vector>

namespace orvane::server {

struct ReleaseRow {
  std::string version, manifest, added_at;
};

class ReleaseStore {
 public:
  virtual ~ReleaseStore() = default;

  // A version registered again replaces the earlier manifest.
  virtual void add_release(const std::string& version, const std::string& manifest,
                           const std::string& now) = 0;
  // Oldest first.
  virtual std::vector<ReleaseRow> releases() = 0;
};

}  // namespace orvane::server
