/*
 * Compares a device's previous inventory items with its new ones and works out the rows to add,
 * drop or re-flag and the steps by which the per-item device counts move. Both lists are first
 * folded into maps keyed by kind, name and item, so the order and repetition of the input do not
 * matter. The results are given both as vectors and as JSON text built from those vectors.
 */
#include "server/src/store/inventory_delta.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

namespace orvane::server {
namespace {

using nlohmann::json;
using Key = std::tuple<std::string, std::string, std::string>;

// Folds repeats of one key into a single entry that is broad if any of them is, so a device counts
// once per item however often it lists it.
std::map<Key, bool> by_key(const std::vector<InventoryItem>& items) {
  std::map<Key, bool> out;
  for (const auto& i : items) {
    // A key seen for the first time starts as false, because operator[] value-initialises the new
    // entry.
    auto& broad = out[{i.kind, i.name, i.item}];
    broad = broad || i.broad;
  }
  return out;
}

InventoryItem item_of(const Key& key, bool broad) {
  return {std::get<0>(key), std::get<1>(key), std::get<2>(key), broad};
}

json item_json(const InventoryItem& i) {
  return {{"kind", i.kind}, {"name", i.name}, {"item", i.item}, {"broad", i.broad ? 1 : 0}};
}

std::string items_json(const std::vector<InventoryItem>& items) {
  json out = json::array();
  for (const auto& i : items) out.push_back(item_json(i));
  // Invalid UTF-8 in a reported name becomes the replacement character; with the default handler,
  // dump would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

InventoryDelta inventory_delta(const std::vector<InventoryItem>& before,
                               const std::vector<InventoryItem>& after) {
  const auto old_items = by_key(before), new_items = by_key(after);
  InventoryDelta out;
  std::map<Key, CountDelta> counts;
  for (const auto& [key, broad] : old_items) {
    auto now = new_items.find(key);
    if (now == new_items.end()) {
      out.drop.push_back(item_of(key, broad));
      // Dropping a broad item moves the counts by -1 and -1, dropping any other by -1 and 0. An
      // item that stays but turns broad gives 0 and +1.
      counts[key] = {item_of(key, false), -1, broad ? -1 : 0};
    } else if (now->second != broad) {
      out.rebroad.push_back(item_of(key, now->second));
      counts[key] = {item_of(key, false), 0, now->second ? 1 : -1};
    }
  }
  for (const auto& [key, broad] : new_items)
    if (!old_items.contains(key)) {
      out.add.push_back(item_of(key, broad));
      counts[key] = {item_of(key, false), 1, broad ? 1 : 0};
    }
  json counts_json = json::array();
  for (auto& [key, delta] : counts) {
    auto row = item_json(delta.item);
    row.erase("broad");
    row["devices"] = delta.devices;
    row["broad_devices"] = delta.broad_devices;
    counts_json.push_back(std::move(row));
    // The move comes last because the JSON row above is still built from this delta.
    out.counts.push_back(std::move(delta));
  }
  out.add_json = items_json(out.add);
  out.drop_json = items_json(out.drop);
  out.rebroad_json = items_json(out.rebroad);
  out.counts_json = counts_json.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

}  // namespace orvane::server
