#pragma once
// What the devices sent, as the portal and the command line read it: the
// device lists, one device, alerts, the overview and the inventory.
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store.hpp"

namespace orvane::server {

class Fleet {
 public:
  explicit Fleet(Store& store) : store_(store) {}

  // Every device of one tenant or all, with its latest reports (the command line's list).
  std::vector<Device> all_devices(std::optional<TenantId> tenant) { return store_.devices(tenant); }
  DevicePage devices(TenantId tenant, const DeviceQuery& query);
  // NotFound when the tenant has no such device.
  Device device(TenantId tenant, std::int64_t id);
  std::vector<AlertRow> alerts(TenantId tenant, const AlertQuery& query);
  Overview overview(TenantId tenant, const std::string& first_day,
                    const std::string& top_since_day);
  std::vector<InventoryEntry> inventory(TenantId tenant, const std::string& kind, int limit);

  // Last seen before this time counts as stale: three of the tenant's poll
  // intervals ago, as its devices read the policy.
  std::string stale_before(TenantId tenant);

 private:
  Store& store_;
};

}  // namespace orvane::server
