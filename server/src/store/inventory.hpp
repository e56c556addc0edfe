#pragma once
// The fleet inventory, kept at ingest: each device's AI tools, browsers and
// extensions (device_inventory) and how many devices have each
// (inventory_counts).
#include <string>
#include <vector>

#include "server/src/store/store_basics.hpp"

namespace orvane::server {

// One fleet inventory entry: an AI tool, browser or extension (`item` its id,
// empty for the others) and how many of the tenant's devices have it.
struct InventoryEntry {
  std::string kind, name, item;
  std::int64_t devices = 0;
  std::int64_t broad_devices = 0;  // extensions: on how many it has broad access
};

class InventoryStore {
 public:
  virtual ~InventoryStore() = default;

  // The entries of one kind ("tool", "browser", "extension") on at least one
  // device, most devices first, at most `limit`.
  virtual std::vector<InventoryEntry> inventory(TenantId tenant, const std::string& kind,
                                                int limit) = 0;
};

}  // namespace orvane::server
