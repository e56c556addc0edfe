#include "server/src/store/postgres/postgres_admin_store.hpp"

#include "server/src/admin/device_filters.hpp"

namespace orvane::server {
namespace {

using pg::param;
using pg::Param;

// As in the SQLite admin store: how often a session's last use is written.
constexpr std::int64_t kTouchEverySeconds = 15;

const char* const kDeviceColumns =
    "id, user_name, device, client_id, platform, arch, os, os_version, app_version, last_seen,"
    " reported_at, patch_up_to_date, patch_pending, other_tools, broad_extensions";

struct SortKey {
  const char* expression;
  bool numeric;
};

SortKey sort_key(DeviceSort sort) {
  switch (sort) {
    case DeviceSort::last_seen:
      return {"last_seen", false};
    case DeviceSort::user:
      return {"user_name", false};
    case DeviceSort::device:
      return {"device", false};
    case DeviceSort::os:
      return {"coalesce(os, '')", false};
    case DeviceSort::app_version:
      return {"coalesce(app_version, '')", false};
    case DeviceSort::patch:
      return {"coalesce(patch_pending, -1)", true};
    case DeviceSort::tools:
      return {"other_tools", true};
    case DeviceSort::extensions:
      return {"broad_extensions", true};
  }
  return {"last_seen", false};
}

FleetDevice device_row(const pg::Result& r, int i) {
  FleetDevice d;
  d.id = r.integer(i, 0);
  d.user = r.text(i, 1);
  d.device = r.text(i, 2);
  d.client_id = r.optional_text(i, 3);
  d.platform = r.optional_text(i, 4);
  d.arch = r.optional_text(i, 5);
  d.os = r.optional_text(i, 6);
  d.os_version = r.optional_text(i, 7);
  d.app_version = r.optional_text(i, 8);
  d.last_seen = r.text(i, 9);
  d.reported_at = r.optional_text(i, 10);
  if (auto up = r.optional_integer(i, 11)) d.patch_up_to_date = *up != 0;
  d.patch_pending = r.optional_integer(i, 12);
  d.other_tools = r.integer(i, 13);
  d.broad_extensions = r.integer(i, 14);
  return d;
}

Param sort_param(const SortValue& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return param(std::get<std::int64_t>(v));
}

// Parameters numbered as they are added, for statements whose filters vary.
struct Params {
  std::vector<Param> values;
  std::string add(Param v) {
    values.push_back(std::move(v));
    return "$" + std::to_string(values.size());
  }
};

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
  Params filter_params;
  std::string filters = " WHERE tenant_id = " + filter_params.add(param(tenant));
  if (!query.text.empty()) {
    const auto p = filter_params.add(contains_pattern(query.text));
    // ILIKE: SQLite's LIKE ignores the case of ASCII letters, and so does this.
    filters += " AND (user_name ILIKE " + p + " ESCAPE '\\' OR device ILIKE " + p + " ESCAPE '\\')";
  }
  if (query.stale)
    filters += std::string(*query.stale ? " AND last_seen < " : " AND last_seen >= ") +
               filter_params.add(query.stale_before);
  filters += patch_condition(query.patch);
  if (!query.os.empty()) filters += " AND os = " + filter_params.add(param(query.os));
  if (query.has) {
    const auto kind = filter_params.add(param(query.has->kind));
    const auto name = filter_params.add(param(query.has->name));
    const auto item = filter_params.add(param(query.has->item));
    filters +=
        " AND id IN (SELECT device_id FROM device_inventory WHERE tenant_id = $1 AND kind = " +
        kind + " AND name = " + name + " AND item = " + item + ")";
  }
  const auto key = sort_key(query.sort);
  const std::string expr = key.expression;
  const char* order = query.descending ? " DESC" : " ASC";
  Params page_params = filter_params;
  std::string page = filters;
  if (query.after) {
    const auto value = page_params.add(sort_param(query.after->value));
    const auto id = page_params.add(param(query.after->id));
    const char* beyond = query.descending ? " < " : " > ";
    page += " AND (" + expr + beyond + value + " OR (" + expr + " = " + value + " AND id" + beyond +
            id + "))";
  }
  page += " ORDER BY " + expr + order + ", id" + order + " LIMIT " +
          page_params.add(param(static_cast<std::int64_t>(query.limit) + 1));

  auto c = pool_.take();
  DevicePage out;
  const auto rows =
      c->run((std::string("SELECT ") + kDeviceColumns + ", " + expr + " FROM fleet_devices" + page)
                 .c_str(),
             page_params.values);
  for (int i = 0; i < rows.rows(); ++i) {
    if (static_cast<int>(out.items.size()) == query.limit) {
      out.more = true;
      break;
    }
    auto d = device_row(rows, i);
    if (key.numeric)
      d.sort_value = rows.integer(i, 15);
    else
      d.sort_value = rows.text(i, 15);
    out.items.push_back(std::move(d));
  }
  out.total = c->run(("SELECT count(*) FROM fleet_devices" + filters).c_str(), filter_params.values)
                  .integer(0, 0);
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

std::optional<FleetDevice> PostgresAdminStore::device(TenantId tenant, std::int64_t id) {
  auto c = pool_.take();
  const auto r = c->run((std::string("SELECT ") + kDeviceColumns +
                         ", posture, patches FROM fleet_devices WHERE tenant_id = $1 AND id = $2")
                            .c_str(),
                        {param(tenant), param(id)});
  if (r.rows() == 0) return std::nullopt;
  auto d = device_row(r, 0);
  d.posture = r.optional_text(0, 15);
  d.patches = r.optional_text(0, 16);
  return d;
}

std::vector<AlertRow> PostgresAdminStore::alerts(TenantId tenant, const AlertQuery& query) {
  Params p;
  std::string sql =
      "SELECT a.id, a.at, a.device_id, d.device, d.user_name, a.threat_id, a.category,"
      " a.risk_level, a.action, a.stage, a.tool, a.content_hash FROM alerts a"
      " JOIN fleet_devices d ON d.id = a.device_id WHERE a.tenant_id = " +
      p.add(param(tenant));
  if (!query.from.empty()) sql += " AND a.at >= " + p.add(query.from);
  if (!query.to.empty()) sql += " AND a.at <= " + p.add(query.to);
  if (!query.level.empty()) sql += " AND a.risk_level = " + p.add(query.level);
  if (!query.action.empty()) sql += " AND a.action = " + p.add(query.action);
  if (query.threat) sql += " AND a.threat_id = " + p.add(param(*query.threat));
  if (query.device) sql += " AND a.device_id = " + p.add(param(*query.device));
  if (query.after) {
    const auto at = p.add(sort_param(query.after->value));
    const auto id = p.add(param(query.after->id));
    sql += " AND (a.at < " + at + " OR (a.at = " + at + " AND a.id < " + id + "))";
  }
  sql += " ORDER BY a.at DESC, a.id DESC LIMIT " +
         p.add(param(static_cast<std::int64_t>(query.limit)));
  auto c = pool_.take();
  const auto r = c->run(sql.c_str(), p.values);
  std::vector<AlertRow> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), r.text(i, 1), r.integer(i, 2), r.text(i, 3), r.text(i, 4),
                   r.integer(i, 5), r.text(i, 6), r.text(i, 7), r.text(i, 8), r.text(i, 9),
                   r.text(i, 10), r.optional_text(i, 11)});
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
