#pragma once
// The server's storage, one interface per table or concern, implemented by
// each database engine (SQLite, PostgreSQL) as one Store. Every method is safe
// to call from any thread. Documents (policies, provisioned settings,
// manifests, report bodies) are kept as compact JSON text, already validated
// by the caller.
#include <cstdint>

#include "server/src/store/accounts.hpp"
#include "server/src/store/alerts.hpp"
#include "server/src/store/devices.hpp"
#include "server/src/store/installs.hpp"
#include "server/src/store/inventory.hpp"
#include "server/src/store/policies.hpp"
#include "server/src/store/releases.hpp"
#include "server/src/store/reports.hpp"
#include "server/src/store/tenants.hpp"

namespace orvane::server {

class Store : public TenantStore,
              public InstallStore,
              public PolicyStore,
              public DeviceStore,
              public InventoryStore,
              public ReportStore,
              public AlertStore,
              public AccountStore,
              public ReleaseStore {
 public:
  // A value that changes whenever another process has committed changes; lets
  // a cache notice the admin command line's writes.
  virtual std::int64_t change_counter() = 0;
  // Throws StoreError when the database does not answer.
  virtual void check_health() = 0;
};

}  // namespace orvane::server
