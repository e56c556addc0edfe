#pragma once
// Tenants (the tenants table): their names, the settings provisioned for
// their devices, and the portal's summaries.
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store_basics.hpp"

namespace orvane::server {

struct TenantRow {
  TenantId id = 0;
  std::string name;
  std::string created_at;
  int active_tokens = 0;
  bool has_policy = false;
};

struct TenantSummary {
  TenantId id = 0;
  std::string name;
  std::int64_t devices = 0;
  std::int64_t active_installs = 0;
};

class TenantStore {
 public:
  virtual ~TenantStore() = default;

  // Fails (StoreError) when the name is taken.
  virtual TenantId add_tenant(const std::string& name, const std::string& now) = 0;
  virtual std::optional<TenantId> find_tenant(const std::string& name) = 0;
  virtual bool tenant_exists(TenantId tenant) = 0;
  // By name, with their active tokens.
  virtual std::vector<TenantRow> tenants() = 0;
  // As the portal lists them; one tenant when `only` is set.
  virtual std::vector<TenantSummary> tenant_summaries(std::optional<TenantId> only) = 0;

  // Host settings provisioned for the tenant's devices.
  virtual void set_provision(TenantId tenant, const std::string& settings) = 0;
  virtual std::optional<std::string> provision(TenantId tenant) = 0;
};

}  // namespace orvane::server
