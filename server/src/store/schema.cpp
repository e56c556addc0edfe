/*
 * Builds the list of tables from small helpers that start a column and chained calls that set its
 * properties. A helper such as text() makes a plain nullable column, each call changes one or two
 * fields and passes the column on, and a conversion turns the result into the SchemaColumn that
 * the table holds. The list is built once and then shared by its readers. The keys in it are also
 * the conflict targets that the upserts of reports and releases name, so a key and its ON CONFLICT
 * clause have to change together.
 */
#include "server/src/store/schema.hpp"

namespace orvane::server {
namespace {

// A column described as the tables below read: text("name").required().sorted().
struct Column {
  // The description under construction; the conversion below moves it out into the table's list.
  SchemaColumn c;
  // Like the other calls, this works only on a temporary, as in text("name").required(). The comma
  // sets the field first and then moves the whole column into the returned one, which the next
  // call in the chain works on.
  Column required() && { return c.not_null = true, std::move(*this); }
  // For one column alone; uniqueness over several columns is written in the table's key, as for
  // fleet_devices.
  Column unique() && { return c.unique = true, std::move(*this); }
  // For tables keyed by a column of their own, such as settings and releases. The columns made by
  // id() leave this flag unset and are marked by identity instead, so code looking for a primary
  // key has to consider both, and the table's key text too.
  Column primary() && { return c.primary = true, std::move(*this); }
  // Needed on text columns that a query orders by, such as added_at and version of releases;
  // without it the two engines could list the same rows in different orders.
  Column sorted() && { return c.sorted = true, std::move(*this); }
  // The value is a piece of SQL: "0" stands for the number, and a text default would have to bring
  // its own quotes.
  Column defaults_to(const char* value) && { return c.default_value = value, std::move(*this); }
  // Takes only the table's name, since a reference is to that table's id. The table must stand
  // earlier in the list. No cascade is asked for, unlike belongs_to().
  Column refers_to(const char* table) && { return c.references = table, std::move(*this); }
  // Deleted with the row it refers to.
  Column belongs_to(const char* table) && {
    // Used for the sessions of an administrator, which have no meaning once the account is gone.
    c.references = table;
    c.cascade = true;
    return std::move(*this);
  }
  // Needed only for a column younger than its table. The columns of admins keep the default of 1
  // although the table came with version 2, and exist from 2 on; password_kind says 4 because it
  // was added to a table already in use. Such a column must be nullable or have a default, or the
  // rows already there could not take it.
  Column since(int version) && { return c.since = version, std::move(*this); }
  // Implicit, so that a finished chain can stand directly in a table's list of columns. It empties
  // the Column, hence it too is for temporaries only.
  operator SchemaColumn() && { return std::move(c); }
};

Column text(const char* name) {
  // The inner braces fill the name and kind of the SchemaColumn; the other fields keep their
  // defaults: nullable, no key, no reference, since version 1.
  return {{name, ColumnKind::text}};
}
Column number(const char* name) {
  return {{name, ColumnKind::number}};
}
Column hash(const char* name) {
  return {{name, ColumnKind::hash}};
}
Column id() {
  Column column{{"id", ColumnKind::number}};
  // Identity already makes the column the primary key, so neither primary() nor required() is
  // added where id() is used.
  column.c.identity = true;
  return column;
}

// Indexes both engines keep, and those SQLite keeps alone (the device list's
// other sort keys, which PostgreSQL plans without).
SchemaIndex both(const char* name, const char* columns, int since) {
  // One version serves both engines. An index that came at different versions is written out in
  // full instead, as install_tokens_by_tenant is with 2 for SQLite and 1 for PostgreSQL.
  return {name, columns, since, since};
}
SchemaIndex sqlite_only(const char* name, const char* columns, int since) {
  // The 0 is the mark for an index that PostgreSQL does not have, not a version.
  return {name, columns, since, 0};
}

}  // namespace

// Versions: 1 the device API's tables; 2 the portal's (administrators and
// sessions, policy versions, the indexed extracts of reports); 3 indexes by
// age for retention; 4 password kinds; 5 the fleet inventory. Times are ISO
// 8601 UTC text (they sort as text); session and lockout clocks are whole
// Unix seconds.
const std::vector<SchemaTable>& schema_tables() {
  // Each entry is filled by position: name, whether it has an id, columns, key over several
  // columns, indexes, version. That is why an empty key or index list is written out whenever a
  // later field follows. Parents precede the tables that refer to them, so fleet_devices comes
  // before alerts, prompt_events and device_inventory. An entry describes the newest form of its
  // table; a later addition carries its own version, and kSchemaVersion has to rise with it.
  static const std::vector<SchemaTable> list = {
      {"tenants",
       true,
       {id(), text("name").required().unique().sorted(), text("created_at").required(),
        text("policy"), text("provision")}},
      {"settings", false, {text("key").primary(), text("value").required()}},
      {"install_tokens",
       true,
       {id(), number("tenant_id").required().refers_to("tenants"),
        hash("token_hash").required().unique(), text("created_at").required(), text("revoked_at"),
        text("created_by").since(2), text("last_used_at").since(2)},
       "",
       {{"install_tokens_by_tenant", "tenant_id, id", 2, 1}}},
      {"admins",
       true,
       {id(), text("name").required().unique().sorted(), number("tenant_id").refers_to("tenants"),
        text("password_hash").required(), text("created_at").required(),
        number("failed_attempts").required().defaults_to("0"),
        number("locked_until").required().defaults_to("0"),
        // Accounts from before count as chosen: nothing tells which were printed.
        number("password_kind").required().defaults_to("0").since(4)},
       "",
       {},
       2},
      {"admin_sessions",
       true,
       {id(), hash("session_hash").required().unique(),
        number("admin_id").required().belongs_to("admins"), number("created_at").required(),
        number("last_used").required(), number("revoked").required().defaults_to("0")},
       "",
       {both("admin_sessions_by_admin", "admin_id", 2)},
       2},
      {"policy_versions",
       false,
       {number("tenant_id").required().refers_to("tenants"), number("version").required(),
        text("policy").required(), text("saved_at").required(), text("saved_by").required(),
        number("changes").required()},
       "PRIMARY KEY (tenant_id, version)",
       {},
       2},
      {"devices",
       false,
       {number("tenant_id").required().refers_to("tenants"), text("user").required().sorted(),
        text("device").required().sorted(), text("claimed_tenant"), text("last_contact"),
        text("last_report_at"), text("last_report_kind"), text("app_version")},
       "PRIMARY KEY (tenant_id, {user}, device)"},
      {"fleet_devices",
       true,
       {id(), number("tenant_id").required().refers_to("tenants"), text("user").required().sorted(),
        text("device").required().sorted(), text("client_id"), text("platform"), text("arch"),
        text("os").sorted(), text("os_version"), text("app_version").sorted(),
        text("last_seen").required().sorted(), text("reported_at"), number("patch_up_to_date"),
        number("patch_pending"), number("other_tools").required().defaults_to("0"),
        number("broad_extensions").required().defaults_to("0"), text("posture"), text("patches")},
       "UNIQUE (tenant_id, {user}, device)",
       {both("fleet_devices_by_last_seen", "tenant_id, last_seen, id", 2),
        both("fleet_devices_by_user", "tenant_id, {user}, id", 2),
        both("fleet_devices_by_device", "tenant_id, device, id", 2),
        // The other sort keys of the device list, as its queries write them.
        sqlite_only("fleet_devices_by_os", "tenant_id, coalesce(os, ''), id", 2),
        sqlite_only("fleet_devices_by_app_version", "tenant_id, coalesce(app_version, ''), id", 2),
        sqlite_only("fleet_devices_by_patch", "tenant_id, coalesce(patch_pending, -1), id", 2),
        sqlite_only("fleet_devices_by_tools", "tenant_id, other_tools, id", 2),
        sqlite_only("fleet_devices_by_extensions", "tenant_id, broad_extensions, id", 2)},
       2},
      {"reports",
       true,
       {id(), number("tenant_id").required().refers_to("tenants"), text("kind").required(),
        text("client_id").required(), text("received_at").required().sorted(),
        text("user").required(), text("device").required(), text("body").required(),
        number("token_id")},
       "",
       {both("reports_by_tenant", "tenant_id, id", 1), both("reports_by_time", "received_at", 1)}},
      {"alerts",
       true,
       {id(), number("tenant_id").required().refers_to("tenants"),
        number("device_id").required().refers_to("fleet_devices"), text("at").required().sorted(),
        number("threat_id").required(), text("category").required(), text("risk_level").required(),
        text("action").required(), text("stage").required(), text("tool").required(),
        text("content_hash")},
       "",
       {both("alerts_by_time", "tenant_id, at, id", 2),
        both("alerts_by_level", "tenant_id, risk_level, at, id", 2),
        both("alerts_by_threat", "tenant_id, threat_id, at, id", 2),
        both("alerts_by_device", "tenant_id, device_id, at, id", 2),
        both("alerts_by_action", "tenant_id, action, at, id", 2),
        // Retention trims them by age, in small batches like the reports.
        both("alerts_by_age", "at", 3)},
       2},
      {"prompt_events",
       true,
       {id(), number("tenant_id").required().refers_to("tenants"),
        number("device_id").required().refers_to("fleet_devices"), text("at").required().sorted(),
        text("outcome").required(), number("findings").required()},
       "",
       {both("prompt_events_by_device", "tenant_id, device_id, at", 2),
        both("prompt_events_by_age", "at", 3)},
       2},
      // Daily rollups kept at ingest, for the overview.
      {"alert_days",
       false,
       {number("tenant_id").required(), text("day").required().sorted(),
        text("risk_level").required(), number("count").required()},
       "PRIMARY KEY (tenant_id, day, risk_level)",
       {},
       2},
      {"alert_threat_days",
       false,
       {number("tenant_id").required(), text("day").required().sorted(),
        number("threat_id").required(), text("category").required(), number("count").required()},
       "PRIMARY KEY (tenant_id, day, threat_id, category)",
       {},
       2},
      {"alert_device_days",
       false,
       {number("tenant_id").required(), text("day").required().sorted(),
        number("device_id").required(), number("count").required()},
       "PRIMARY KEY (tenant_id, day, device_id)",
       // The week's top devices are summed from this index alone.
       {sqlite_only("alert_device_days_counts", "tenant_id, day, device_id, count", 2)},
       2},
      {"prompt_days",
       false,
       {number("tenant_id").required(), text("day").required().sorted(), number("sent").required(),
        number("blocked").required()},
       "PRIMARY KEY (tenant_id, day)",
       {},
       2},
      // The fleet inventory, kept at ingest: each device's items of its latest
      // posture, and how many devices have each, so that the inventory is read
      // without a scan of every device.
      {"device_inventory",
       false,
       {number("tenant_id").required(), number("device_id").required().refers_to("fleet_devices"),
        text("kind").required().sorted(), text("name").required().sorted(),
        text("item").required().sorted(), number("broad").required()},
       "PRIMARY KEY (device_id, kind, name, item)",
       {both("device_inventory_by_item", "tenant_id, kind, name, item, device_id", 5)},
       5},
      {"inventory_counts",
       false,
       {number("tenant_id").required(), text("kind").required().sorted(),
        text("name").required().sorted(), text("item").required().sorted(),
        number("devices").required(), number("broad_devices").required()},
       "PRIMARY KEY (tenant_id, kind, name, item)",
       {both("inventory_counts_by_devices", "tenant_id, kind, devices, name, item", 5)},
       5},
      {"releases",
       false,
       {text("version").primary().sorted(), text("manifest").required(),
        text("added_at").required().sorted()}},
  };
  // The list is made at the first call, safely even if several threads arrive together, and the
  // reference stays valid until the program ends.
  return list;
}

}  // namespace orvane::server
