/*
 * Assembles the device statements for both engines, with values bound as parameters and only fixed
 * fragments written into the text. The portal's list builds its filters once and uses them twice:
 * for the total, and for the page, which adds the cursor, the order and the limit. The column
 * order set here is a contract with the row readers in the header, which read by position.
 */
#include "server/src/store/device_list_sql.hpp"

#include "server/src/store/device_filters.hpp"

namespace orvane::server {
namespace {

struct SortKey {
  std::string expression;  // never NULL, so keyset comparisons need no NULL handling
  bool numeric;
};

SortKey sort_key(Dialect dialect, DeviceSort sort) {
  switch (sort) {
    case DeviceSort::last_seen:
      return {"last_seen", false};
    case DeviceSort::user:
      return {user_column(dialect), false};
    case DeviceSort::device:
      return {"device", false};
    case DeviceSort::os:
      return {"coalesce(os, '')", false};
    case DeviceSort::app_version:
      return {"coalesce(app_version, '')", false};
    case DeviceSort::patch:
      return {"coalesce(patch_pending, -1)", true};
    case DeviceSort::tools:
      return {"other_tools", true};
    case DeviceSort::extensions:
      return {"broad_extensions", true};
  }
  return {"last_seen", false};
}

}  // namespace

// A value that is not text must be the integer; std::get throws for anything else.
SqlValue sql_value(const SortValue& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return std::get<std::int64_t>(v);
}

// read_device reads these by position, 0 to 14. A new column must also change that reader and
// kDeviceColumns, or the columns after it shift.
std::string device_columns(Dialect dialect) {
  return std::string("id, ") + user_column(dialect) +
         ", device, client_id, platform, arch, os, os_version, app_version, last_seen,"
         " reported_at, patch_up_to_date, patch_pending, other_tools, broad_extensions";
}

SqlStatement device_sql(Dialect dialect, TenantId tenant, std::int64_t id) {
  return bound(dialect,
               "SELECT " + device_columns(dialect) +
                   ", posture, patches FROM fleet_devices WHERE tenant_id = {} AND id = {}",
               {tenant, id});
}

// Without a tenant both placeholders are bound to NULL, so the first half of the WHERE is true for
// every row; with one, only the comparison decides.
SqlStatement all_devices_sql(Dialect dialect, std::optional<TenantId> tenant) {
  // Devices the device API knows, with their row in the portal's list when
  // they have one; the names and the app version as the device API keeps them.
  return bound(dialect,
               "SELECT coalesce(f.id, 0), d.{user}, d.device, f.client_id, f.platform, f.arch,"
               " f.os, f.os_version, d.app_version, coalesce(f.last_seen, ''), f.reported_at,"
               " f.patch_up_to_date, f.patch_pending, coalesce(f.other_tools, 0),"
               " coalesce(f.broad_extensions, 0), f.posture, f.patches, t.name, d.last_contact,"
               " d.last_report_at, d.last_report_kind"
               " FROM devices d JOIN tenants t ON t.id = d.tenant_id"
               " LEFT JOIN fleet_devices f"
               "  ON f.tenant_id = d.tenant_id AND f.{user} = d.{user} AND f.device = d.device"
               " WHERE {bigint} IS NULL OR d.tenant_id = {} ORDER BY t.name, d.{user}, d.device",
               {nullable(tenant), nullable(tenant)});
}

DeviceListSql device_list_sql(Dialect dialect, TenantId tenant, const DeviceQuery& query) {
  SqlParams params(dialect);
  // The placeholder is kept because the inventory subquery below filters by the same tenant.
  const auto tenant_param = params.add(tenant);
  std::string filters = " WHERE tenant_id = " + tenant_param;
  if (!query.text.empty()) {
    const auto pattern = params.add(contains_pattern(query.text));
    // SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's ILIKE does too.
    const std::string like = dialect == Dialect::sqlite ? " LIKE " : " ILIKE ";
    // The parentheses keep the OR inside the tenant filter; without them a match on the device
    // name would bring in other tenants' rows.
    filters += " AND (" + std::string(user_column(dialect)) + like + pattern +
               " ESCAPE '\\' OR device" + like + pattern + " ESCAPE '\\')";
  }
  // Unset adds no condition. A device last seen exactly at stale_before counts as not stale.
  if (query.stale)
    filters += std::string(*query.stale ? " AND last_seen < " : " AND last_seen >= ") +
               params.add(query.stale_before);
  filters += patch_condition(query.patch);
  if (!query.os.empty()) filters += " AND os = " + params.add(query.os);
  // One inventory row must match kind, name and item together.
  if (query.has) {
    const auto kind = params.add(query.has->kind);
    const auto name = params.add(query.has->name);
    const auto item = params.add(query.has->item);
    filters +=
        " AND id IN (SELECT device_id FROM device_inventory WHERE tenant_id = " + tenant_param +
        " AND kind = " + kind + " AND name = " + name + " AND item = " + item + ")";
  }
  DeviceListSql out;
  // Takes the parameters before the cursor and limit are added, so the total covers all pages and
  // binds just what its text uses.
  out.count = {"SELECT count(*) FROM fleet_devices" + filters, params.values()};

  const auto key = sort_key(dialect, query.sort);
  out.numeric_sort = key.numeric;
  const char* order = query.descending ? " DESC" : " ASC";
  std::string page = filters;
  // Continues after the last row seen, with the id deciding between equal sort values. Descending
  // after value 3 and id 7, it takes rows below 3 and those equal to 3 with an id under 7.
  if (query.after) {
    const auto value = params.add(sql_value(query.after->value));
    const auto id = params.add(query.after->id);
    const char* beyond = query.descending ? " < " : " > ";
    page += " AND (" + key.expression + beyond + value + " OR (" + key.expression + " = " + value +
            " AND id" + beyond + id + "))";
  }
  // The id follows the sort's direction, as the cursor condition assumes. A limit of 50 binds 51;
  // widening before the addition avoids an int overflow.
  page += " ORDER BY " + key.expression + order + ", id" + order + " LIMIT " +
          params.add(static_cast<std::int64_t>(query.limit) + 1);
  out.page = {
      "SELECT " + device_columns(dialect) + ", " + key.expression + " FROM fleet_devices" + page,
      params.values()};
  return out;
}

}  // namespace orvane::server
