#include "server/src/store/postgres/postgres_store.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "server/src/report_extract.hpp"
#include "server/src/store/inventory_delta.hpp"
#include "server/src/store/postgres/migrations.hpp"
#include "server/src/store/postgres/pg_lease.hpp"

namespace orvane::server {
namespace {

using pg::param;
using pg::Param;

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

std::unique_ptr<SqlConnection> PostgresStore::connect(Caller) {
  return std::make_unique<pg::PooledLease>(pool_);
}

std::int64_t PostgresStore::change_counter() {
  return listener_ ? listener_->counter() : 0;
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

// Inside the caller's transaction: the device's items become those of its new
// posture, and the counts follow (changed in key order: concurrent reports of
// other devices lock the rows they share in the same order).
void PostgresStore::update_inventory(SqlConnection& lent, TenantId tenant, std::int64_t device_id,
                                     const std::vector<InventoryItem>& items) {
  auto& c = static_cast<pg::PooledLease&>(lent).connection();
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

}  // namespace orvane::server
