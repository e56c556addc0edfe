/*
 * Validates, compares and saves tenant policies. save() lists the faults or goes on to
 * save_valid(), which counts the changes against the current policy, stores the new one and calls
 * changed_; roll_back() enters at save_valid() and so skips validation. check() does the same
 * validation and comparison without writing.
 */
#include "server/src/services/policies.hpp"

#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// The faults of a policy; validation stops at the first one for now.
std::vector<std::string> policy_errors(const json& policy) {
  try {
    validate_policy(policy);
    return {};
  } catch (const DocumentError& e) {
    // Only DocumentError becomes a listed fault; other exceptions go on to the caller.
    return {e.what()};
  }
}

// Absent or unparsable text becomes JSON null, so a tenant's first policy is compared with null
// instead of failing.
json stored(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return parse_json(*text).value_or(json(nullptr));
}

}  // namespace

CurrentPolicy Policies::current(TenantId tenant) {
  return store_.current_policy(tenant);
}

Policies::Check Policies::check(TenantId tenant, const json& policy) {
  // The changes are computed even when there are faults, so policy_changes() has to accept a
  // policy that fails validation.
  return {policy_errors(policy), policy_changes(stored(current(tenant).policy), policy)};
}

// The two optionals in `base` differ: an empty outer one gives no base at all, as roll_back()
// does, while an empty inner one is a base without a number. Flattening them would lose that.
std::int64_t Policies::save(TenantId tenant, const json& policy,
                            std::optional<std::optional<std::int64_t>> base,
                            const std::string& saved_by) {
  const auto errors = policy_errors(policy);
  if (!errors.empty()) {
    // The command line prints the fault; the portal lists them.
    Invalid failure(errors.front());
    failure.details = {{"error", "the policy is not valid"}, {"errors", errors}};
    throw failure;
  }
  return save_valid(tenant, policy, base, saved_by);
}

std::int64_t Policies::save_valid(TenantId tenant, const json& policy,
                                  std::optional<std::optional<std::int64_t>> base,
                                  const std::string& saved_by) {
  const auto changes = policy_changes(stored(store_.current_policy(tenant).policy), policy);
  const auto saved = store_.save_policy(tenant, compact_json(policy), base, saved_by, utc_now(),
                                        static_cast<std::int64_t>(changes.size()));
  if (std::holds_alternative<PolicyConflict>(saved))
    throw Conflict("the policy was changed by someone else; reload it");
  // Reached only when the save went through; a conflict has thrown by now and leaves caches alone.
  if (changed_) changed_();
  return std::get<std::int64_t>(saved);
}

std::int64_t Policies::roll_back(TenantId tenant, std::int64_t number,
                                 const std::string& saved_by) {
  // An old version is saved again as it was, even under rules made stricter since.
  return save_valid(tenant, stored(version(tenant, number).policy), std::nullopt, saved_by);
}

std::vector<PolicyVersion> Policies::versions(TenantId tenant, int limit,
                                              std::optional<std::int64_t> before) {
  return store_.policy_versions(tenant, limit, before);
}

PolicyVersion Policies::version(TenantId tenant, std::int64_t number) {
  auto row = store_.policy_version(tenant, number);
  if (!row) throw NotFound("no such version");
  return *row;
}

void Policies::set_default(const json& policy) {
  // A fault leaves here as DocumentError, not as the Invalid that save() makes of it, and nothing
  // is stored. This path also takes no base and counts no changes.
  validate_policy(policy);
  store_.set_policy(std::nullopt, compact_json(policy));
  if (changed_) changed_();
}

}  // namespace orvane::server
