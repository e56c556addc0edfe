#pragma once
// The server's operations, in one place for every caller: the device API, the
// portal's routes and the command line call these, never a store.
#include <functional>
#include <nlohmann/json.hpp>

#include "server/src/services/accounts.hpp"
#include "server/src/services/contacts.hpp"
#include "server/src/services/fleet.hpp"
#include "server/src/services/installs.hpp"
#include "server/src/services/policies.hpp"
#include "server/src/services/releases.hpp"
#include "server/src/services/report_intake.hpp"
#include "server/src/services/tenants.hpp"

namespace orvane::server {

struct ServiceOptions {
  // Called after a change to what the device API caches (policies, tokens).
  std::function<void()> on_change;
  // Bytes of reports each install token may have stored per UTC day; 0: no limit.
  std::uint64_t token_storage_per_day = 0;
  // A portal session unused for this long is over.
  std::int64_t session_idle_seconds = 30 * 60;
  // Seconds since the epoch.
  std::function<std::int64_t()> clock;
};

class Services {
 public:
  Services(Store& store, ServiceOptions options);

  Tenants tenants;
  Installs installs;
  Policies policies;
  ReportIntake reports;
  Contacts contacts;
  Accounts accounts;
  Fleet fleet;
  Releases releases;

  // Throws StoreError when the database does not answer.
  void check_health() { store_.check_health(); }

 private:
  Store& store_;
};

}  // namespace orvane::server
