/*
 * Checks tenant names and host settings before they reach the store, and turns a failed name
 * lookup into an error for callers that need the tenant to exist.
 */
#include "server/src/services/tenants.hpp"

#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {

TenantId Tenants::add(const std::string& name) {
  validate_tenant_name(name);
  return store_.add_tenant(name, utc_now());
}

TenantId Tenants::named(const std::string& name) {
  auto id = store_.find_tenant(name);
  if (!id) throw NotFound("no tenant \"" + name + "\"");
  return *id;
}

std::vector<TenantSummary> Tenants::summaries(std::optional<TenantId> only) {
  return store_.tenant_summaries(only);
}

bool Tenants::exists(TenantId tenant) {
  return store_.tenant_exists(tenant);
}

void Tenants::set_provision(TenantId tenant, const nlohmann::json& settings) {
  validate_provision(settings);
  // Reached only when validation didn't throw, so rejected settings leave the stored ones as they
  // were.
  store_.set_provision(tenant, compact_json(settings));
}

}  // namespace orvane::server
