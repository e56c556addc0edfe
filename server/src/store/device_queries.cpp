// Devices and the fleet inventory, for both engines (the contacts, written
// in each engine's own way, are the engines').
#include "server/src/store/device_list_sql.hpp"
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

std::vector<Device> SqlStore::devices(std::optional<TenantId> tenant) {
  auto c = connect(Caller::device_api);
  std::vector<Device> out;
  c->run(all_devices_sql(c->dialect(), tenant),
         [&](const SqlRow& r) { out.push_back(read_listed_device(r)); });
  return out;
}

// Filters are added to the SQL only when asked for, so that each combination
// is planned on the index that serves it; values are always bound.
DevicePage SqlStore::devices(TenantId tenant, const DeviceQuery& query) {
  auto c = connect(Caller::portal);
  const auto sql = device_list_sql(c->dialect(), tenant, query);
  DevicePage out;
  c->run(sql.page, [&](const SqlRow& r) {
    if (static_cast<int>(out.items.size()) == query.limit) {
      out.more = true;
      return;
    }
    auto d = read_device(r);
    if (sql.numeric_sort)
      d.sort_value = r.integer(kDeviceColumns);
    else
      d.sort_value = r.text(kDeviceColumns);
    out.items.push_back(std::move(d));
  });
  c->run(sql.count, [&](const SqlRow& r) { out.total = r.integer(0); });
  return out;
}

std::optional<Device> SqlStore::device(TenantId tenant, std::int64_t id) {
  auto c = connect(Caller::portal);
  std::optional<Device> out;
  c->run(device_sql(c->dialect(), tenant, id),
         [&](const SqlRow& r) { out = read_device_documents(r); });
  return out;
}

std::vector<InventoryEntry> SqlStore::inventory(TenantId tenant, const std::string& kind,
                                                int limit) {
  auto c = connect(Caller::portal);
  return c->rows<InventoryEntry>(
      "SELECT kind, name, item, devices, broad_devices FROM inventory_counts"
      " WHERE tenant_id = {} AND kind = {} AND devices > 0"
      " ORDER BY devices DESC, name, item LIMIT {}",
      {tenant, kind, std::int64_t{limit}}, [](const SqlRow& r) {
        return InventoryEntry{r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4)};
      });
}

}  // namespace orvane::server
