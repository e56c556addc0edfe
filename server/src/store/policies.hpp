#pragma once
// Policies: the one in force per tenant (tenants.policy), the default one for
// devices not yet enrolled (settings), and the saved versions
// (policy_versions). Documents are compact JSON, validated by the caller.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/src/store/store_basics.hpp"

namespace orvane::server {

struct PolicyVersion {
  std::int64_t version = 0;
  std::string policy;  // compact JSON
  std::string saved_at, saved_by;
  std::int64_t changes = 0;
};

// The policy in force: its version when it was saved as one.
struct CurrentPolicy {
  std::optional<std::int64_t> version;
  std::optional<std::string> policy;
  std::optional<std::string> saved_at, saved_by;
};

struct PolicyConflict {};

class PolicyStore {
 public:
  virtual ~PolicyStore() = default;

  // The tenant's policy, or the default one (nullopt), without a version.
  virtual void set_policy(std::optional<TenantId> tenant, const std::string& policy) = 0;
  virtual std::optional<std::string> policy(std::optional<TenantId> tenant) = 0;

  virtual CurrentPolicy current_policy(TenantId tenant) = 0;
  // Stores a new version and makes it the policy in force, unless `base` is
  // given and is not the current version.
  virtual std::variant<std::int64_t, PolicyConflict> save_policy(
      TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
      const std::string& saved_by, const std::string& now, std::int64_t changes) = 0;
  virtual std::vector<PolicyVersion> policy_versions(TenantId tenant, int limit,
                                                     std::optional<std::int64_t> before) = 0;
  virtual std::optional<PolicyVersion> policy_version(TenantId tenant, std::int64_t version) = 0;
};

}  // namespace orvane::server
