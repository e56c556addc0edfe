#pragma once
// The device lists for both engines: the portal's pages (the page's and the
// total's statements for a query), one device, the command line's list of
// every device, and the reader of their rows.
#include "server/src/store/devices.hpp"
#include "server/src/store/sql_params.hpp"

namespace orvane::server {

// A cursor's sort value, bound as it was stored.
SqlValue sql_value(const SortValue& value);

// The columns read_device reads, in its order.
std::string device_columns(Dialect dialect);

struct DeviceListSql {
  // One more row than the page (to tell whether more follow); the sort value
  // is the column after device_columns.
  SqlStatement page;
  SqlStatement count;
  bool numeric_sort = false;  // the sort value is a whole number, else text
};

DeviceListSql device_list_sql(Dialect dialect, TenantId tenant, const DeviceQuery& query);

// One device of a tenant, with its documents (read by read_device_documents).
SqlStatement device_sql(Dialect dialect, TenantId tenant, std::int64_t id);

// Every device of one tenant or all (nullopt), with its documents and what the
// device API keeps (read by read_listed_device), by tenant name, user, device.
SqlStatement all_devices_sql(Dialect dialect, std::optional<TenantId> tenant);

// A row of device_columns from either engine's row: `row` reads column
// `c` with integer(c), text(c), optional_text(c) and optional_integer(c).
template <class Row>
Device read_device(const Row& row) {
  Device d;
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
inline constexpr int kDeviceColumns = 15;

template <class Row>
Device read_device_documents(const Row& row) {
  auto d = read_device(row);
  d.posture = row.optional_text(kDeviceColumns);
  d.patches = row.optional_text(kDeviceColumns + 1);
  return d;
}

template <class Row>
Device read_listed_device(const Row& row) {
  auto d = read_device_documents(row);
  d.tenant = row.text(kDeviceColumns + 2);
  d.last_contact = row.optional_text(kDeviceColumns + 3);
  d.last_report_at = row.optional_text(kDeviceColumns + 4);
  d.last_report_kind = row.optional_text(kDeviceColumns + 5);
  return d;
}

}  // namespace orvane::server
