/*
 * Builds each service over the one shared store, handing installs and policies the same change
 * callback, so a change through either can reach the device API's cache.
 */
#include "server/src/services/services.hpp"

#include <chrono>

#include "server/src/admin/portal.hpp"

namespace orvane::server {
namespace {

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An empty `clock` falls back to the system's; passing one lets a caller control session times.
Services::Services(Store& store, ServiceOptions options)
    : tenants(store),
      installs(store, options.on_change),
      policies(store, options.on_change),
      reports(store, options.token_storage_per_day, content_ids_by_label()),
      contacts(store),
      accounts(store, options.session_idle_seconds,
               options.clock ? options.clock : std::function<std::int64_t()>(system_seconds)),
      fleet(store),
      releases(store),
      store_(store) {}

}  // namespace orvane::server
