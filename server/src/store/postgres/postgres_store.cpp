#include "server/src/store/postgres/postgres_store.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "server/src/json_input.hpp"
#include "server/src/report_extract.hpp"
#include "server/src/store/device_list_sql.hpp"
#include "server/src/store/inventory_delta.hpp"
#include "server/src/store/postgres/migrations.hpp"
#include "server/src/store/report_rows.hpp"

namespace orvane::server {
namespace {

using pg::param;
using pg::Param;

constexpr const char* kDefaultPolicyKey = "default_policy";
// Contacts go to the database as one statement per this many rows.
constexpr std::size_t kContactBatch = 1000;

}  // namespace

PostgresStore::PostgresStore(pg::ConnectionSettings settings, std::size_t pool_size,
                             bool listen_for_changes)
    : pool_(settings, pool_size) {
  {
    auto c = pool_.take();
    pg::migrate(*c);
  }
  if (listen_for_changes) listener_ = std::make_unique<pg::ChangeListener>(std::move(settings));
}

TenantId PostgresStore::add_tenant(const std::string& name, const std::string& now) {
  auto c = pool_.take();
  const auto r = c->run(
      "INSERT INTO tenants (name, created_at) VALUES ($1, $2)"
      " ON CONFLICT (name) DO NOTHING RETURNING id",
      {param(name), param(now)});
  if (r.rows() == 0) throw StoreError("tenant \"" + name + "\" exists already");
  return r.integer(0, 0);
}

std::optional<TenantId> PostgresStore::find_tenant(const std::string& name) {
  auto c = pool_.take();
  const auto r = c->run("SELECT id FROM tenants WHERE name = $1", {param(name)});
  if (r.rows() == 0) return std::nullopt;
  return r.integer(0, 0);
}

std::vector<TenantRow> PostgresStore::tenants() {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT t.id, t.name, t.created_at, t.policy IS NOT NULL,"
      " (SELECT count(*) FROM install_tokens k WHERE k.tenant_id = t.id AND k.revoked_at IS NULL)"
      " FROM tenants t ORDER BY t.name");
  std::vector<TenantRow> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2), static_cast<int>(r.integer(i, 4)),
                   r.boolean(i, 3)});
  return out;
}

std::int64_t PostgresStore::add_install(TenantId tenant, const TokenHash& hash,
                                        const std::string& now,
                                        const std::optional<std::string>& created_by) {
  auto c = pool_.take();
  return c
      ->run(
          "INSERT INTO install_tokens (tenant_id, token_hash, created_at, created_by)"
          " VALUES ($1, $2, $3, $4) RETURNING id",
          {param(tenant), param(hash), param(now), Param(created_by)})
      .integer(0, 0);
}

bool PostgresStore::revoke_install(const TokenHash& hash, const std::string& now) {
  auto c = pool_.take();
  return c->run(
              "UPDATE install_tokens SET revoked_at = $2 WHERE token_hash = $1"
              " AND revoked_at IS NULL",
              {param(hash), param(now)})
             .affected() > 0;
}

std::optional<Revocation> PostgresStore::revoke_install(std::optional<TenantId> tenant,
                                                        std::int64_t id, const std::string& now) {
  auto c = pool_.take();
  pg::Transaction tx(*c);
  const auto r = c->run(
      "SELECT revoked_at FROM install_tokens WHERE id = $2"
      " AND ($1::bigint IS NULL OR tenant_id = $1) FOR UPDATE",
      {param(tenant), param(id)});
  if (r.rows() == 0) return std::nullopt;
  if (const auto earlier = r.optional_text(0, 0)) return Revocation{*earlier, true};
  c->run("UPDATE install_tokens SET revoked_at = $2 WHERE id = $1", {param(id), param(now)});
  tx.commit();
  return Revocation{now, false};
}

std::optional<TokenGrant> PostgresStore::grant(const TokenHash& hash) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT k.token_hash, t.id, t.name, t.policy, t.provision, k.id FROM install_tokens k"
      " JOIN tenants t ON t.id = k.tenant_id WHERE k.token_hash = $1 AND k.revoked_at IS NULL",
      {param(hash)});
  if (r.rows() == 0) return std::nullopt;
  if (!hashes_equal(r.hash(0, 0), hash)) return std::nullopt;
  return TokenGrant{r.integer(0, 1), r.text(0, 2), r.optional_text(0, 3), r.optional_text(0, 4),
                    r.integer(0, 5)};
}

std::vector<InstallRow> PostgresStore::installs(TenantId tenant, int limit,
                                                std::optional<std::int64_t> before_id) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT id, created_at, last_used_at, revoked_at, created_by FROM install_tokens"
      " WHERE tenant_id = $1 AND ($2::bigint IS NULL OR id < $2) ORDER BY id DESC LIMIT $3",
      {param(tenant), param(before_id), param(static_cast<std::int64_t>(limit))});
  std::vector<InstallRow> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), r.text(i, 1), r.optional_text(i, 2), r.optional_text(i, 3),
                   r.optional_text(i, 4)});
  return out;
}

std::int64_t PostgresStore::change_counter() {
  return listener_ ? listener_->counter() : 0;
}

void PostgresStore::set_policy(std::optional<TenantId> tenant, const std::string& policy) {
  auto c = pool_.take();
  if (tenant)
    c->run("UPDATE tenants SET policy = $2 WHERE id = $1", {param(*tenant), param(policy)});
  else
    c->run(
        "INSERT INTO settings (key, value) VALUES ($1, $2)"
        " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {param(std::string(kDefaultPolicyKey)), param(policy)});
}

std::optional<std::string> PostgresStore::policy(std::optional<TenantId> tenant) {
  auto c = pool_.take();
  if (tenant) {
    const auto r = c->run("SELECT policy FROM tenants WHERE id = $1", {param(*tenant)});
    if (r.rows() == 0) return std::nullopt;
    return r.optional_text(0, 0);
  }
  const auto r =
      c->run("SELECT value FROM settings WHERE key = $1", {param(std::string(kDefaultPolicyKey))});
  if (r.rows() == 0) return std::nullopt;
  return r.text(0, 0);
}

void PostgresStore::set_provision(TenantId tenant, const std::string& settings) {
  auto c = pool_.take();
  c->run("UPDATE tenants SET provision = $2 WHERE id = $1", {param(tenant), param(settings)});
}

std::optional<std::string> PostgresStore::provision(TenantId tenant) {
  auto c = pool_.take();
  const auto r = c->run("SELECT provision FROM tenants WHERE id = $1", {param(tenant)});
  if (r.rows() == 0) return std::nullopt;
  return r.optional_text(0, 0);
}

void PostgresStore::record_contacts(const std::vector<Contact>& contacts) {
  if (contacts.empty()) return;
  auto c = pool_.take();
  pg::Transaction tx(*c);
  // A batch of rows travels as one JSON parameter, unpacked by the database.
  // Rows are locked in the order given; callers pass them sorted (the API's
  // buffer is an ordered map), so two instances flushing the same devices
  // cannot deadlock.
  for (std::size_t start = 0; start < contacts.size(); start += kContactBatch) {
    auto rows = nlohmann::json::array();
    for (std::size_t i = start; i < std::min(contacts.size(), start + kContactBatch); ++i) {
      const auto& k = contacts[i];
      rows.push_back(
          {{"t", k.tenant}, {"u", k.user}, {"d", k.device}, {"c", k.claimed_tenant}, {"a", k.at}});
    }
    c->run(
        "INSERT INTO devices (tenant_id, user_name, device, claimed_tenant, last_contact)"
        " SELECT x.t, x.u, x.d, x.c, x.a FROM json_to_recordset($1::json)"
        " AS x(t BIGINT, u TEXT, d TEXT, c TEXT, a TEXT)"
        " ON CONFLICT (tenant_id, user_name, device) DO UPDATE SET"
        " claimed_tenant = excluded.claimed_tenant, last_contact = excluded.last_contact",
        {rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    c->run(
        "INSERT INTO fleet_devices (tenant_id, user_name, device, last_seen)"
        " SELECT x.t, x.u, x.d, x.a FROM json_to_recordset($1::json)"
        " AS x(t BIGINT, u TEXT, d TEXT, a TEXT)"
        " ON CONFLICT (tenant_id, user_name, device) DO UPDATE SET last_seen ="
        " greatest(excluded.last_seen, fleet_devices.last_seen)",
        {rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  }
  // Each install token used in this batch, once, with its latest use.
  std::map<std::int64_t, std::string> tokens_used;
  for (const auto& k : contacts)
    if (k.token_id) {
      auto& at = tokens_used[k.token_id];
      if (k.at > at) at = k.at;
    }
  for (const auto& [id, at] : tokens_used)
    c->run("UPDATE install_tokens SET last_used_at = $2 WHERE id = $1", {param(id), param(at)});
  tx.commit();
}

void PostgresStore::add_report(const Report& r) {
  auto c = pool_.take();
  pg::Transaction tx(*c);
  c->run(
      "WITH added AS (INSERT INTO reports (tenant_id, kind, client_id, received_at, user_name,"
      " device, body, token_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8))"
      " INSERT INTO devices (tenant_id, user_name, device, last_report_at, last_report_kind,"
      " app_version) VALUES ($1, $5, $6, $4, $2, NULLIF($9, ''))"
      " ON CONFLICT (tenant_id, user_name, device) DO UPDATE SET"
      " last_report_at = excluded.last_report_at, last_report_kind = excluded.last_report_kind,"
      " app_version = coalesce(excluded.app_version, devices.app_version)",
      {param(r.tenant), param(r.kind), param(r.client_id), param(r.received_at), param(r.user),
       param(r.device), param(r.body), param(r.token_id), param(r.app_version)});
  if (r.token_id)
    c->run("UPDATE install_tokens SET last_used_at = $2 WHERE id = $1",
           {param(*r.token_id), param(r.received_at)});
  extract_into_portal_tables(*c, r);
  tx.commit();
}

// Inside the caller's transaction: the device's items become those of its new
// posture, and the counts follow (changed in key order: concurrent reports of
// other devices lock the rows they share in the same order).
void PostgresStore::update_inventory(pg::Connection& c, TenantId tenant, std::int64_t device_id,
                                     const std::vector<InventoryItem>& items) {
  std::vector<InventoryItem> before;
  const auto rows =
      c.run("SELECT kind, name, item, broad FROM device_inventory WHERE device_id = $1",
            {param(device_id)});
  for (int i = 0; i < rows.rows(); ++i)
    before.push_back({rows.text(i, 0), rows.text(i, 1), rows.text(i, 2), rows.integer(i, 3) != 0});
  const auto delta = inventory_delta(before, items);
  if (delta.empty()) return;
  c.run(
      "DELETE FROM device_inventory d USING json_to_recordset($2::json)"
      " AS x(kind text, name text, item text)"
      " WHERE d.device_id = $1 AND d.kind = x.kind AND d.name = x.name AND d.item = x.item",
      {param(device_id), param(delta.drop_json)});
  c.run(
      "UPDATE device_inventory d SET broad = x.broad FROM json_to_recordset($2::json)"
      " AS x(kind text, name text, item text, broad bigint)"
      " WHERE d.device_id = $1 AND d.kind = x.kind AND d.name = x.name AND d.item = x.item",
      {param(device_id), param(delta.rebroad_json)});
  c.run(
      "INSERT INTO device_inventory (tenant_id, device_id, kind, name, item, broad)"
      " SELECT $1, $2, kind, name, item, broad FROM json_to_recordset($3::json)"
      " AS x(kind text, name text, item text, broad bigint)",
      {param(tenant), param(device_id), param(delta.add_json)});
  c.run(
      "INSERT INTO inventory_counts (tenant_id, kind, name, item, devices, broad_devices)"
      " SELECT $1, kind, name, item, devices, broad_devices FROM json_to_recordset($2::json)"
      " AS x(kind text, name text, item text, devices bigint, broad_devices bigint)"
      " ORDER BY kind, name, item"
      " ON CONFLICT (tenant_id, kind, name, item) DO UPDATE SET"
      " devices = inventory_counts.devices + excluded.devices,"
      " broad_devices = inventory_counts.broad_devices + excluded.broad_devices",
      {param(tenant), param(delta.counts_json)});
  c.run(
      "DELETE FROM inventory_counts n USING json_to_recordset($2::json)"
      " AS x(kind text, name text, item text)"
      " WHERE n.tenant_id = $1 AND n.devices <= 0 AND n.kind = x.kind AND n.name = x.name"
      " AND n.item = x.item",
      {param(tenant), param(delta.drop_json)});
}

// Inside the caller's transaction: the report's device, posture, patch state,
// alert or prompt event into the tables the portal queries.
void PostgresStore::extract_into_portal_tables(pg::Connection& c, const Report& r) {
  if (!r.found) return;
  const auto& found = *r.found;
  const auto upsert = fleet_device_upsert(Dialect::postgres, r, found);
  const auto device_id = c.run(upsert.text.c_str(), pg::params_of(upsert.params)).integer(0, 0);
  for (const auto& row : report_rows(Dialect::postgres, r, found, device_id))
    c.run(row.text.c_str(), pg::params_of(row.params));
  if (found.posture) update_inventory(c, r.tenant, device_id, found.posture->inventory);
}

std::vector<Device> PostgresStore::devices(std::optional<TenantId> tenant) {
  const auto sql = all_devices_sql(Dialect::postgres, tenant);
  auto c = pool_.take();
  const auto r = c->run(sql.text.c_str(), pg::params_of(sql.params));
  std::vector<Device> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_listed_device(pg::Row{r, i}));
  return out;
}

std::vector<StoredReport> PostgresStore::reports(std::optional<TenantId> tenant, int limit) {
  auto c = pool_.take();
  const auto r = c->run(
      "SELECT r.id, t.name, r.kind, r.client_id, r.received_at, r.user_name, r.device, r.body,"
      " r.token_id FROM reports r JOIN tenants t ON t.id = r.tenant_id"
      " WHERE $1::bigint IS NULL OR r.tenant_id = $1 ORDER BY r.id DESC LIMIT $2",
      {param(tenant), param(static_cast<std::int64_t>(limit))});
  std::vector<StoredReport> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                   r.text(i, 5), r.text(i, 6), r.text(i, 7), r.optional_integer(i, 8)});
  return out;
}

void PostgresStore::add_release(const std::string& version, const std::string& manifest,
                                const std::string& now) {
  auto c = pool_.take();
  c->run(
      "INSERT INTO releases (version, manifest, added_at) VALUES ($1, $2, $3)"
      " ON CONFLICT (version) DO UPDATE SET manifest = excluded.manifest,"
      " added_at = excluded.added_at",
      {param(version), param(manifest), param(now)});
}

std::vector<ReleaseRow> PostgresStore::releases() {
  auto c = pool_.take();
  const auto r =
      c->run("SELECT version, manifest, added_at FROM releases ORDER BY added_at, version");
  std::vector<ReleaseRow> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2)});
  return out;
}

std::int64_t PostgresStore::delete_reports_before(const std::string& cutoff, int batch) {
  // The reports, and the alerts and prompt events the portal took out of
  // them; a full batch of any of them means another pass is due.
  static constexpr const char* kDeletes[] = {
      "DELETE FROM reports WHERE id IN (SELECT id FROM reports WHERE received_at < $1"
      " ORDER BY received_at LIMIT $2)",
      "DELETE FROM alerts WHERE id IN (SELECT id FROM alerts WHERE at < $1"
      " ORDER BY at LIMIT $2)",
      "DELETE FROM prompt_events WHERE id IN (SELECT id FROM prompt_events WHERE at < $1"
      " ORDER BY at LIMIT $2)",
  };
  auto c = pool_.take();
  std::int64_t most = 0;
  for (const char* sql : kDeletes)
    most = std::max<std::int64_t>(
        most, c->run(sql, {param(cutoff), param(static_cast<std::int64_t>(batch))}).affected());
  return most;
}

void PostgresStore::check_health() {
  auto c = pool_.take();
  c->run("SELECT 1");
}

}  // namespace orvane::server
