#include "server/src/store/schema.hpp"

namespace orvane::server {
namespace {

SchemaColumn text(const char* name) {
  return {name, ColumnKind::text};
}
SchemaColumn number(const char* name) {
  return {name, ColumnKind::number};
}
SchemaColumn hash(const char* name) {
  return {name, ColumnKind::hash};
}

}  // namespace

const std::vector<SchemaTable>& schema_tables() {
  static const std::vector<SchemaTable> list = {
      {"tenants",
       true,
       {number("id"), text("name"), text("created_at"), text("policy"), text("provision")}},
      {"settings", false, {text("key"), text("value")}},
      {"install_tokens",
       true,
       {number("id"), number("tenant_id"), hash("token_hash"), text("created_at"),
        text("revoked_at"), text("created_by"), text("last_used_at")}},
      {"admins",
       true,
       {number("id"), text("name"), number("tenant_id"), text("password_hash"), text("created_at"),
        number("failed_attempts"), number("locked_until"), number("password_kind")}},
      {"admin_sessions",
       true,
       {number("id"), hash("session_hash"), number("admin_id"), number("created_at"),
        number("last_used"), number("revoked")}},
      {"policy_versions",
       false,
       {number("tenant_id"), number("version"), text("policy"), text("saved_at"), text("saved_by"),
        number("changes")}},
      {"devices",
       false,
       {number("tenant_id"), text("user"), text("device"), text("claimed_tenant"),
        text("last_contact"), text("last_report_at"), text("last_report_kind"),
        text("app_version")}},
      {"fleet_devices",
       true,
       {number("id"), number("tenant_id"), text("user"), text("device"), text("client_id"),
        text("platform"), text("arch"), text("os"), text("os_version"), text("app_version"),
        text("last_seen"), text("reported_at"), number("patch_up_to_date"), number("patch_pending"),
        number("other_tools"), number("broad_extensions"), text("posture"), text("patches")}},
      {"reports",
       true,
       {number("id"), number("tenant_id"), text("kind"), text("client_id"), text("received_at"),
        text("user"), text("device"), text("body"), number("token_id")}},
      {"alerts",
       true,
       {number("id"), number("tenant_id"), number("device_id"), text("at"), number("threat_id"),
        text("category"), text("risk_level"), text("action"), text("stage"), text("tool"),
        text("content_hash")}},
      {"prompt_events",
       true,
       {number("id"), number("tenant_id"), number("device_id"), text("at"), text("outcome"),
        number("findings")}},
      {"alert_days",
       false,
       {number("tenant_id"), text("day"), text("risk_level"), number("count")}},
      {"alert_threat_days",
       false,
       {number("tenant_id"), text("day"), number("threat_id"), text("category"), number("count")}},
      {"alert_device_days",
       false,
       {number("tenant_id"), text("day"), number("device_id"), number("count")}},
      {"prompt_days", false, {number("tenant_id"), text("day"), number("sent"), number("blocked")}},
      {"device_inventory",
       false,
       {number("tenant_id"), number("device_id"), text("kind"), text("name"), text("item"),
        number("broad")}},
      {"inventory_counts",
       false,
       {number("tenant_id"), text("kind"), text("name"), text("item"), number("devices"),
        number("broad_devices")}},
      {"releases", false, {text("version"), text("manifest"), text("added_at")}},
  };
  return list;
}

}  // namespace orvane::server
