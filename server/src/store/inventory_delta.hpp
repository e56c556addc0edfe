#pragma once
// What changes in the fleet inventory when a device reports a new posture:
// its items to add, drop or update, and each item's change in device counts.
// Most reports repeat the last posture and change nothing; the counts are
// changed in key order, so that concurrent reports lock rows in one order.
#include <cstdint>
#include <string>
#include <vector>

#include "server/src/report_extract.hpp"

namespace orvane::server {

struct CountDelta {
  InventoryItem item;        // its `broad` unused
  std::int64_t devices = 0;  // +1, -1 or 0
  std::int64_t broad_devices = 0;
};

struct InventoryDelta {
  std::vector<InventoryItem> add, drop, rebroad;  // rebroad: the broad flag changed
  std::vector<CountDelta> counts;                 // sorted by key, no zero rows
  // The same as JSON arrays of {kind, name, item, broad} and of {kind, name,
  // item, devices, broad_devices}, for stores that take them as one parameter.
  std::string add_json, drop_json, rebroad_json, counts_json;
  bool empty() const { return counts.empty() && rebroad.empty(); }
};

InventoryDelta inventory_delta(const std::vector<InventoryItem>& before,
                               const std::vector<InventoryItem>& after);

}  // namespace orvane::server
