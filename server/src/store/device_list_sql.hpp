#pragma once
// The portal's device list for both engines: the page's and the total's
// statements for a query, and the reader of its rows.
#include "server/src/store/admin_store.hpp"
#include "server/src/store/sql_params.hpp"

namespace orvane::server {

// A cursor's sort value, bound as it was stored.
SqlValue sql_value(const SortValue& value);

// The columns read_fleet_device reads, in its order.
std::string fleet_device_columns(Dialect dialect);

struct DeviceListSql {
  // One more row than the page (to tell whether more follow); the sort value
  // is the column after fleet_device_columns.
  SqlStatement page;
  SqlStatement count;
  bool numeric_sort = false;  // the sort value is a whole number, else text
};

DeviceListSql device_list_sql(Dialect dialect, TenantId tenant, const DeviceQuery& query);

// A row of fleet_device_columns from either engine's row: `row` reads column
// `c` with integer(c), text(c), optional_text(c) and optional_integer(c).
template <class Row>
FleetDevice read_fleet_device(const Row& row) {
  FleetDevice d;
  d.id = row.integer(0);
  d.user = row.text(1);
  d.device = row.text(2);
  d.client_id = row.optional_text(3);
  d.platform = row.optional_text(4);
  d.arch = row.optional_text(5);
  d.os = row.optional_text(6);
  d.os_version = row.optional_text(7);
  d.app_version = row.optional_text(8);
  d.last_seen = row.text(9);
  d.reported_at = row.optional_text(10);
  if (auto up = row.optional_integer(11)) d.patch_up_to_date = *up != 0;
  d.patch_pending = row.optional_integer(12);
  d.other_tools = row.integer(13);
  d.broad_extensions = row.integer(14);
  return d;
}

// The column after them.
inline constexpr int kFleetDeviceColumns = 15;

}  // namespace orvane::server
