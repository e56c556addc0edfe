/*
 * Passes reads of device data through to the store and adds two things: a missing device becomes
 * NotFound, and the time before which a device is stale is worked out from the current clock and
 * the tenant's policy.
 */
#include "server/src/services/fleet.hpp"

#include <algorithm>
#include <chrono>

#include "server/src/failures.hpp"
#include "server/src/json_input.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Seconds between policy fetches as a device reads them from its policy.
std::int64_t poll_seconds(const std::optional<std::string>& policy) {
  // A missing policy, text that does not parse and a document that is not an object all fall back
  // to 60 seconds.
  const auto doc = policy ? parse_json(*policy) : std::nullopt;
  if (!doc || !doc->is_object()) return 60;
  auto it = doc->find("pollSeconds");
  if (it == doc->end() || !it->is_number() || it->get<double>() <= 0) return 60;
  // The fraction is cut off before the floor applies: 90.7 gives 90, while 0.5 becomes 0 and then
  // 15.
  return std::max<std::int64_t>(15, static_cast<std::int64_t>(it->get<double>()));
}

}  // namespace

DevicePage Fleet::devices(TenantId tenant, const DeviceQuery& query) {
  return store_.devices(tenant, query);
}

Device Fleet::device(TenantId tenant, std::int64_t id) {
  auto found = store_.device(tenant, id);
  if (!found) throw NotFound("no such device");
  return *found;
}

std::vector<AlertRow> Fleet::alerts(TenantId tenant, const AlertQuery& query) {
  return store_.alerts(tenant, query);
}

Overview Fleet::overview(TenantId tenant, const std::string& first_day,
                         const std::string& top_since_day) {
  return store_.overview(tenant, first_day, top_since_day);
}

std::vector<InventoryEntry> Fleet::inventory(TenantId tenant, const std::string& kind, int limit) {
  return store_.inventory(tenant, kind, limit);
}

std::string Fleet::stale_before(TenantId tenant) {
  // With a poll interval of 60 seconds this goes back 3 * 60 * 1000 = 180000 ms, or three minutes.
  return utc_time(now_ms() - 3 * poll_seconds(store_.policy(tenant)) * 1000);
}

}  // namespace orvane::server
