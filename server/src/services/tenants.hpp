#pragma once
// Tenants: their names, the portal's summaries, provisioned host settings.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store.hpp"

namespace orvane::server {

class Tenants {
 public:
  explicit Tenants(Store& store) : store_(store) {}

  // A new tenant; Invalid for a name that is not one.
  TenantId add(const std::string& name);
  // NotFound naming `name` when there is no such tenant.
  TenantId named(const std::string& name);
  std::optional<TenantId> find(const std::string& name) { return store_.find_tenant(name); }
  std::vector<TenantRow> list() { return store_.tenants(); }
  std::vector<TenantSummary> summaries(std::optional<TenantId> only);
  bool exists(TenantId tenant);

  // Host settings handed to the tenant's devices on enrollment; validated.
  void set_provision(TenantId tenant, const nlohmann::json& settings);
  std::optional<std::string> provision(TenantId tenant) { return store_.provision(tenant); }

 private:
  Store& store_;
};

}  // namespace orvane::server
