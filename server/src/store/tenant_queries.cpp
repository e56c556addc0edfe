// Tenants, for both engines.
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

// The insert itself detects a taken name: on a conflict it does nothing and returns no row, and
// the empty result becomes the StoreError. With no separate lookup first, two callers adding the
// same name cannot both pass a check.
TenantId SqlStore::add_tenant(const std::string& name, const std::string& now) {
  auto c = connect(Caller::device_api);
  const auto id = c->row<TenantId>(
      "INSERT INTO tenants (name, created_at) VALUES ({}, {})"
      " ON CONFLICT (name) DO NOTHING RETURNING id",
      {name, now}, [](const SqlRow& r) { return r.integer(0); });
  if (!id) throw StoreError("tenant \"" + name + "\" exists already");
  return *id;
}

std::optional<TenantId> SqlStore::find_tenant(const std::string& name) {
  auto c = connect(Caller::device_api);
  return c->row<TenantId>("SELECT id FROM tenants WHERE name = {}", {name},
                          [](const SqlRow& r) { return r.integer(0); });
}

bool SqlStore::tenant_exists(TenantId tenant) {
  auto c = connect(Caller::portal);
  // Only the presence of a row counts; the selected 1 is not read.
  return c
      ->row<bool>("SELECT 1 FROM tenants WHERE id = {}", {tenant},
                  [](const SqlRow&) { return true; })
      .has_value();
}

std::vector<TenantRow> SqlStore::tenants() {
  auto c = connect(Caller::device_api);
  return c->rows<TenantRow>(
      "SELECT t.id, t.name, t.created_at, CASE WHEN t.policy IS NULL THEN 0 ELSE 1 END,"
      " (SELECT count(*) FROM install_tokens k WHERE k.tenant_id = t.id AND k.revoked_at IS NULL)"
      " FROM tenants t ORDER BY t.name",
      {}, [](const SqlRow& r) {
        // TenantRow holds the token count before the policy flag, the reverse of the SELECT, so
        // column 4 is read ahead of column 3.
        return TenantRow{r.integer(0), r.text(1), r.text(2), static_cast<int>(r.integer(4)),
                         r.integer(3) != 0};
      });
}

// The filter is bound twice, once for each placeholder. When `only` is empty the IS NULL test
// holds for every row and all tenants are listed; with 7, only t.id = 7 can match.
std::vector<TenantSummary> SqlStore::tenant_summaries(std::optional<TenantId> only) {
  auto c = connect(Caller::portal);
  return c->rows<TenantSummary>(
      "SELECT t.id, t.name,"
      " (SELECT count(*) FROM fleet_devices d WHERE d.tenant_id = t.id),"
      " (SELECT count(*) FROM install_tokens k WHERE k.tenant_id = t.id AND k.revoked_at IS NULL)"
      " FROM tenants t WHERE {bigint} IS NULL OR t.id = {} ORDER BY t.name",
      {nullable(only), nullable(only)}, [](const SqlRow& r) {
        return TenantSummary{r.integer(0), r.text(1), r.integer(2), r.integer(3)};
      });
}

void SqlStore::set_provision(TenantId tenant, const std::string& settings) {
  auto c = connect(Caller::device_api);
  c->run("UPDATE tenants SET provision = {} WHERE id = {}", {settings, tenant});
}

std::optional<std::string> SqlStore::provision(TenantId tenant) {
  auto c = connect(Caller::device_api);
  // The outer optional is empty when no tenant has this id, the inner one when its provision
  // column is NULL. Both come out as nullopt, so a caller cannot tell them apart.
  return c
      ->row<std::optional<std::string>>("SELECT provision FROM tenants WHERE id = {}", {tenant},
                                        [](const SqlRow& r) { return r.optional_text(0); })
      .value_or(std::nullopt);
}

}  // namespace orvane::server
