#pragma once
// Policies: a tenant's is saved as a new version (validated, compared with
// the one in force, saved, and the device API told); the default one is for
// devices not enrolled yet.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/src/admin/policy_diff.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

class Policies {
 public:
  // `changed` is called after every change the device API caches.
  Policies(Store& store, std::function<void()> changed)
      : store_(store), changed_(std::move(changed)) {}

  CurrentPolicy current(TenantId tenant);

  // What saving `policy` would find: its faults and what it changes.
  struct Check {
    std::vector<std::string> errors;
    std::vector<PolicyChange> changes;
  };
  Check check(TenantId tenant, const nlohmann::json& policy);

  // Saves `policy` as the tenant's newest version and returns its number.
  // Invalid (the faults in its details) for a policy that is not valid;
  // Conflict when `base` is given and is no longer the version in force.
  std::int64_t save(TenantId tenant, const nlohmann::json& policy,
                    std::optional<std::optional<std::int64_t>> base, const std::string& saved_by);
  // A copy of an earlier version becomes the newest, whatever came between.
  std::int64_t roll_back(TenantId tenant, std::int64_t version, const std::string& saved_by);

  std::vector<PolicyVersion> versions(TenantId tenant, int limit,
                                      std::optional<std::int64_t> before);
  // NotFound when the tenant has no such version.
  PolicyVersion version(TenantId tenant, std::int64_t version);

  // The policy document in force for a tenant, or the default one (nullopt).
  std::optional<std::string> document(std::optional<TenantId> tenant) {
    return store_.policy(tenant);
  }
  // The default policy, validated.
  void set_default(const nlohmann::json& policy);

 private:
  std::int64_t save_valid(TenantId tenant, const nlohmann::json& policy,
                          std::optional<std::optional<std::int64_t>> base,
                          const std::string& saved_by);

  Store& store_;
  std::function<void()> changed_;
};

}  // namespace orvane::server
