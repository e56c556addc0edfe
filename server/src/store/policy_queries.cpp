// Policies and their versions, for both engines.
#include "server/src/store/sql_store.hpp"

namespace orvane::server {
namespace {

constexpr const char* kDefaultPolicyKey = "default_policy";

// Reads columns by position, so each SELECT that uses it must list version, policy, saved_at,
// saved_by and changes in this order.
PolicyVersion read_version(const SqlRow& r) {
  return {r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4)};
}

}  // namespace

// Overwrites the policy in place and adds no row to policy_versions. For a tenant id that does not
// exist, the UPDATE matches nothing and no error is raised; the default policy is inserted the
// first time and replaced after that.
void SqlStore::set_policy(std::optional<TenantId> tenant, const std::string& policy) {
  auto c = connect(Caller::device_api);
  if (tenant)
    c->run("UPDATE tenants SET policy = {} WHERE id = {}", {policy, *tenant});
  else
    c->run(
        "INSERT INTO settings (key, value) VALUES ({}, {})"
        " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {std::string(kDefaultPolicyKey), policy});
}

// row() gives an optional around the nullable column, and value_or flattens the two. A missing row
// and a row without a policy therefore both come back as nullopt.
std::optional<std::string> SqlStore::policy(std::optional<TenantId> tenant) {
  auto c = connect(Caller::device_api);
  const auto read = [](const SqlRow& r) { return r.optional_text(0); };
  if (tenant)
    return c
        ->row<std::optional<std::string>>("SELECT policy FROM tenants WHERE id = {}", {*tenant},
                                          read)
        .value_or(std::nullopt);
  return c
      ->row<std::optional<std::string>>("SELECT value FROM settings WHERE key = {}",
                                        {std::string(kDefaultPolicyKey)}, read)
      .value_or(std::nullopt);
}

// Takes the caller's connection so that save_policy can read the version inside its own
// transaction, under the lock it holds. The document comes from tenants and the version details
// from the highest row in policy_versions; without such a row these stay unset.
CurrentPolicy SqlStore::current_policy(SqlConnection& c, TenantId tenant) {
  CurrentPolicy out;
  c.run("SELECT policy FROM tenants WHERE id = {}", {tenant},
        [&](const SqlRow& r) { out.policy = r.optional_text(0); });
  c.run(
      "SELECT version, saved_at, saved_by FROM policy_versions WHERE tenant_id = {}"
      " ORDER BY version DESC LIMIT 1",
      {tenant}, [&](const SqlRow& r) {
        out.version = r.integer(0);
        out.saved_at = r.text(1);
        out.saved_by = r.text(2);
      });
  return out;
}

CurrentPolicy SqlStore::current_policy(TenantId tenant) {
  auto c = connect(Caller::portal);
  return current_policy(*c, tenant);
}

std::variant<std::int64_t, PolicyConflict> SqlStore::save_policy(
    TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
    const std::string& saved_by, const std::string& now, std::int64_t changes) {
  auto c = connect(Caller::portal);
  SqlTransaction tx(*c);
  // Two administrators saving at once, on any instances, take turns here.
  c->run(std::string("SELECT 1 FROM tenants WHERE id = {}") + row_lock(c->dialect()), {tenant});
  // Read only after the row lock is held, so that a save which was ahead in the queue is already
  // counted. Reading it earlier could give two saves the same next version.
  const auto current = current_policy(*c, tenant).version;
  // `base` has three cases: not given skips the check, a given nullopt expects that no version
  // exists yet, and a number must equal the current version. With version 4 current, a base of 3
  // is a conflict and a base of 4 stores version 5. A conflict returns before anything is written.
  if (base && *base != current) return PolicyConflict{};
  const std::int64_t version = current.value_or(0) + 1;
  c->run(
      "INSERT INTO policy_versions (tenant_id, version, policy, saved_at, saved_by, changes)"
      " VALUES ({}, {}, {}, {}, {}, {})",
      {tenant, version, policy, now, saved_by, changes});
  // In the same transaction as the insert, so the policy in force and its newest version change
  // together or not at all.
  c->run("UPDATE tenants SET policy = {} WHERE id = {}", {policy, tenant});
  tx.commit();
  return version;
}

std::vector<PolicyVersion> SqlStore::policy_versions(TenantId tenant, int limit,
                                                     std::optional<std::int64_t> before) {
  auto c = connect(Caller::portal);
  // A literal takes the place of the policy column: the list leaves the documents out, yet the
  // positions read_version relies on still hold.
  return c->rows<PolicyVersion>(
      "SELECT version, '', saved_at, saved_by, changes FROM policy_versions"
      " WHERE tenant_id = {} AND ({bigint} IS NULL OR version < {})"
      " ORDER BY version DESC LIMIT {}",
      {tenant, nullable(before), nullable(before), std::int64_t{limit}}, read_version);
}

std::optional<PolicyVersion> SqlStore::policy_version(TenantId tenant, std::int64_t version) {
  auto c = connect(Caller::portal);
  return c->row<PolicyVersion>(
      "SELECT version, policy, saved_at, saved_by, changes FROM policy_versions"
      " WHERE tenant_id = {} AND version = {}",
      {tenant, version}, read_version);
}

}  // namespace orvane::server
