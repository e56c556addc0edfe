#include "server/src/store/postgres/postgres_admin_store.hpp"

#include "server/src/store/alert_list_sql.hpp"
#include "server/src/store/device_list_sql.hpp"

namespace orvane::server {
namespace {

using pg::param;
using pg::Param;
using pg::params_of;

// As in the SQLite admin store: how often a session's last use is written.
constexpr std::int64_t kTouchEverySeconds = 15;

}  // namespace

std::int64_t PostgresAdminStore::add_admin(const std::string& name, std::optional<TenantId> tenant,
                                           const std::string& password_hash, const std::string& now,
                                           PasswordKind kind) {
  auto c = pool_.take();
  const auto r = c->run(
      "INSERT INTO admins (name, tenant_id, password_hash, created_at, password_kind)"
      " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (name) DO NOTHING RETURNING id",
      {param(name), param(tenant), param(password_hash), param(now),
       param(static_cast<std::int64_t>(kind))});
  if (r.rows() == 0) throw StoreError("administrator \"" + name + "\" exists already");
  return r.integer(0, 0);
}

bool PostgresAdminStore::remove_admin(const std::string& name) {
  auto c = pool_.take();
  // Sessions go with the account (ON DELETE CASCADE).
  return c->run("DELETE FROM admins WHERE name = $1", {param(name)}).affected() > 0;
}

bool PostgresAdminStore::set_admin_password(const std::string& name,
                                            const std::string& password_hash, PasswordKind kind) {
  auto c = pool_.take();
  pg::Transaction tx(*c);
  const bool found =
      c->run(
           "UPDATE admins SET password_hash = $2, password_kind = $3,"
           " failed_attempts = 0, locked_until = 0 WHERE name = $1",
           {param(name), param(password_hash), param(static_cast<std::int64_t>(kind))})
          .affected() > 0;
  c->run("DELETE FROM admin_sessions WHERE admin_id IN (SELECT id FROM admins WHERE name = $1)",
         {param(name)});
  tx.commit();
  return found;
}

std::vector<AdminAccount> PostgresAdminStore::admins() {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT a.id, a.name, a.tenant_id, t.name, a.created_at, a.password_kind FROM admins a"
      " LEFT JOIN tenants t ON t.id = a.tenant_id ORDER BY a.name");
  std::vector<AdminAccount> out;
  for (int i = 0; i < r.rows(); ++i) {
    AdminAccount a;
    a.id = r.integer(i, 0);
    a.name = r.text(i, 1);
    a.tenant = r.optional_integer(i, 2);
    a.tenant_name = r.optional_text(i, 3);
    a.created_at = r.text(i, 4);
    a.password_kind = static_cast<PasswordKind>(r.integer(i, 5));
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<AdminAccount> PostgresAdminStore::find_admin(const std::string& name) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT a.id, a.name, a.tenant_id, t.name, a.password_hash, a.created_at, a.password_kind"
      " FROM admins a LEFT JOIN tenants t ON t.id = a.tenant_id WHERE a.name = $1",
      {param(name)});
  if (r.rows() == 0) return std::nullopt;
  return AdminAccount{r.integer(0, 0),
                      r.text(0, 1),
                      r.optional_integer(0, 2),
                      r.optional_text(0, 3),
                      r.text(0, 4),
                      r.text(0, 5),
                      static_cast<PasswordKind>(r.integer(0, 6))};
}

bool PostgresAdminStore::use_one_time_password(std::int64_t admin_id) {
  auto c = pool_.take();
  return c->run("UPDATE admins SET password_kind = $2 WHERE id = $1 AND password_kind = $3",
                {param(admin_id), param(static_cast<std::int64_t>(PasswordKind::one_time_used)),
                 param(static_cast<std::int64_t>(PasswordKind::one_time))})
             .affected() > 0;
}

// Sessions that can no longer be used are deleted by the retention sweep.
void PostgresAdminStore::add_session(const TokenHash& hash, std::int64_t admin_id,
                                     std::int64_t now) {
  auto c = pool_.take();
  c->run(
      "INSERT INTO admin_sessions (session_hash, admin_id, created_at, last_used)"
      " VALUES ($1, $2, $3, $3)",
      {param(hash), param(admin_id), param(now)});
}

std::optional<AdminSession> PostgresAdminStore::session(const TokenHash& hash, std::int64_t now,
                                                        std::int64_t idle_seconds) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT s.session_hash, s.id, s.last_used, a.id, a.name, a.tenant_id, t.name,"
      " a.password_kind FROM admin_sessions s JOIN admins a ON a.id = s.admin_id"
      " LEFT JOIN tenants t ON t.id = a.tenant_id"
      " WHERE s.session_hash = $1 AND s.revoked = 0",
      {param(hash)});
  if (r.rows() == 0 || !hashes_equal(r.hash(0, 0), hash)) return std::nullopt;
  const auto last_used = r.integer(0, 2);
  if (now - last_used > idle_seconds) return std::nullopt;
  if (now - last_used >= kTouchEverySeconds)
    c->run("UPDATE admin_sessions SET last_used = $2 WHERE id = $1",
           {param(r.integer(0, 1)), param(now)});
  return AdminSession{r.integer(0, 3), r.text(0, 4), r.optional_integer(0, 5),
                      r.optional_text(0, 6),
                      r.integer(0, 7) == static_cast<std::int64_t>(PasswordKind::one_time_used)};
}

void PostgresAdminStore::revoke_session(const TokenHash& hash) {
  auto c = pool_.take();
  c->run("UPDATE admin_sessions SET revoked = 1 WHERE session_hash = $1", {param(hash)});
}

std::int64_t PostgresAdminStore::delete_expired_sessions(std::int64_t now,
                                                         std::int64_t idle_seconds) {
  auto c = pool_.take();
  return c
      ->run("DELETE FROM admin_sessions WHERE revoked = 1 OR last_used < $1",
            {param(now - idle_seconds)})
      .affected();
}

std::vector<TenantSummary> PostgresAdminStore::tenant_summaries(std::optional<TenantId> only) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT t.id, t.name,"
      " (SELECT count(*) FROM fleet_devices d WHERE d.tenant_id = t.id),"
      " (SELECT count(*) FROM install_tokens k WHERE k.tenant_id = t.id AND k.revoked_at IS NULL)"
      " FROM tenants t WHERE $1::bigint IS NULL OR t.id = $1 ORDER BY t.name",
      {param(only)});
  std::vector<TenantSummary> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), r.text(i, 1), r.integer(i, 2), r.integer(i, 3)});
  return out;
}

bool PostgresAdminStore::tenant_exists(TenantId tenant) {
  auto c = pool_.take();
  return c->run("SELECT 1 FROM tenants WHERE id = $1", {param(tenant)}).rows() > 0;
}

namespace {

CurrentPolicy current_policy_on(pg::Connection& c, TenantId tenant) {
  CurrentPolicy out;
  const auto p = c.run("SELECT policy FROM tenants WHERE id = $1", {param(tenant)});
  if (p.rows()) out.policy = p.optional_text(0, 0);
  const auto v = c.run(
      "SELECT version, saved_at, saved_by FROM policy_versions WHERE tenant_id = $1"
      " ORDER BY version DESC LIMIT 1",
      {param(tenant)});
  if (v.rows()) {
    out.version = v.integer(0, 0);
    out.saved_at = v.text(0, 1);
    out.saved_by = v.text(0, 2);
  }
  return out;
}

}  // namespace

CurrentPolicy PostgresAdminStore::current_policy(TenantId tenant) {
  auto c = pool_.take();
  return current_policy_on(*c, tenant);
}

std::variant<std::int64_t, PolicyConflict> PostgresAdminStore::save_policy(
    TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
    const std::string& saved_by, const std::string& now, std::int64_t changes) {
  auto c = pool_.take();
  pg::Transaction tx(*c);
  // Two administrators saving at once, on any instances, take turns here.
  c->run("SELECT 1 FROM tenants WHERE id = $1 FOR UPDATE", {param(tenant)});
  const auto current = current_policy_on(*c, tenant).version;
  if (base && *base != current) return PolicyConflict{};
  const std::int64_t version = current.value_or(0) + 1;
  c->run(
      "INSERT INTO policy_versions (tenant_id, version, policy, saved_at, saved_by, changes)"
      " VALUES ($1, $2, $3, $4, $5, $6)",
      {param(tenant), param(version), param(policy), param(now), param(saved_by), param(changes)});
  c->run("UPDATE tenants SET policy = $2 WHERE id = $1", {param(tenant), param(policy)});
  tx.commit();
  return version;
}

std::vector<PolicyVersion> PostgresAdminStore::policy_versions(TenantId tenant, int limit,
                                                               std::optional<std::int64_t> before) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT version, saved_at, saved_by, changes FROM policy_versions"
      " WHERE tenant_id = $1 AND ($2::bigint IS NULL OR version < $2)"
      " ORDER BY version DESC LIMIT $3",
      {param(tenant), param(before), param(static_cast<std::int64_t>(limit))});
  std::vector<PolicyVersion> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), "", r.text(i, 1), r.text(i, 2), r.integer(i, 3)});
  return out;
}

std::optional<PolicyVersion> PostgresAdminStore::policy_version(TenantId tenant,
                                                                std::int64_t version) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT version, policy, saved_at, saved_by, changes FROM policy_versions"
      " WHERE tenant_id = $1 AND version = $2",
      {param(tenant), param(version)});
  if (r.rows() == 0) return std::nullopt;
  return PolicyVersion{r.integer(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3), r.integer(0, 4)};
}

DevicePage PostgresAdminStore::devices(TenantId tenant, const DeviceQuery& query) {
  const auto sql = device_list_sql(Dialect::postgres, tenant, query);
  auto c = pool_.take();
  DevicePage out;
  const auto rows = c->run(sql.page.text.c_str(), params_of(sql.page.params));
  for (int i = 0; i < rows.rows(); ++i) {
    if (static_cast<int>(out.items.size()) == query.limit) {
      out.more = true;
      break;
    }
    auto d = read_device(pg::Row{rows, i});
    if (sql.numeric_sort)
      d.sort_value = rows.integer(i, kDeviceColumns);
    else
      d.sort_value = rows.text(i, kDeviceColumns);
    out.items.push_back(std::move(d));
  }
  out.total = c->run(sql.count.text.c_str(), params_of(sql.count.params)).integer(0, 0);
  return out;
}

std::vector<InventoryEntry> PostgresAdminStore::inventory(TenantId tenant, const std::string& kind,
                                                          int limit) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT kind, name, item, devices, broad_devices FROM inventory_counts"
      " WHERE tenant_id = $1 AND kind = $2 AND devices > 0"
      " ORDER BY devices DESC, name, item LIMIT $3",
      {param(tenant), param(kind), param(static_cast<std::int64_t>(limit))});
  std::vector<InventoryEntry> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3), r.integer(i, 4)});
  return out;
}

std::optional<Device> PostgresAdminStore::device(TenantId tenant, std::int64_t id) {
  const auto sql = device_sql(Dialect::postgres, tenant, id);
  auto c = pool_.take();
  const auto r = c->run(sql.text.c_str(), params_of(sql.params));
  if (r.rows() == 0) return std::nullopt;
  return read_device_documents(pg::Row{r, 0});
}

std::vector<AlertRow> PostgresAdminStore::alerts(TenantId tenant, const AlertQuery& query) {
  const auto sql = alert_list_sql(Dialect::postgres, tenant, query);
  auto c = pool_.take();
  const auto r = c->run(sql.text.c_str(), params_of(sql.params));
  std::vector<AlertRow> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_alert(pg::Row{r, i}));
  return out;
}

Overview PostgresAdminStore::overview(TenantId tenant, const std::string& first_day,
                                      const std::string& top_since_day) {
  auto c = pool_.take();
  Overview out;
  {
    const auto r =
        c->run("SELECT day, risk_level, count FROM alert_days WHERE tenant_id = $1 AND day >= $2",
               {param(tenant), param(first_day)});
    for (int i = 0; i < r.rows(); ++i)
      out.alerts.push_back({r.text(i, 0), r.text(i, 1), r.integer(i, 2)});
  }
  {
    const auto r =
        c->run("SELECT day, sent, blocked FROM prompt_days WHERE tenant_id = $1 AND day >= $2",
               {param(tenant), param(first_day)});
    for (int i = 0; i < r.rows(); ++i)
      out.prompts.push_back({r.text(i, 0), r.integer(i, 1), r.integer(i, 2)});
  }
  {
    const auto r = c->run(
        "SELECT threat_id, category, sum(count) AS n FROM alert_threat_days"
        " WHERE tenant_id = $1 AND day >= $2 GROUP BY threat_id, category"
        " ORDER BY n DESC, threat_id, category LIMIT 10",
        {param(tenant), param(top_since_day)});
    for (int i = 0; i < r.rows(); ++i)
      out.top_threats.push_back({r.integer(i, 0), r.text(i, 1), r.integer(i, 2)});
  }
  const auto r = c->run(
      "SELECT t.device_id, d.device, d.user_name, t.n FROM"
      " (SELECT device_id, sum(count) AS n FROM alert_device_days"
      "  WHERE tenant_id = $1 AND day >= $2 GROUP BY device_id"
      "  ORDER BY n DESC, device_id LIMIT 10) t"
      " JOIN fleet_devices d ON d.id = t.device_id ORDER BY t.n DESC, t.device_id",
      {param(tenant), param(top_since_day)});
  for (int i = 0; i < r.rows(); ++i)
    out.top_devices.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3)});
  return out;
}

}  // namespace orvane::server
