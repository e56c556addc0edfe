/*
 * Turns one received report into SQL statements with their values bound, and leaves running them
 * to the caller. The report and its device's latest state come first, then the upsert of the
 * portal's device row, whose returned id the remaining rows need. Those remaining rows depend on
 * what was extracted from the body, and each part that is absent adds no statement. The day counts
 * are raised by increments and not recomputed, so the statements of one report must be run once
 * and in one transaction.
 */
#include "server/src/store/report_rows.hpp"

namespace orvane::server {

// Keeps what is known of a device when a report says less: NULLIF turns an empty client id or app
// version into NULL, and coalesce then falls back on the stored value. With "1.4" stored and ""
// reported, "1.4" stays. A report with an older time than the stored last_seen does not move it
// back.
SqlStatement fleet_device_upsert(Dialect dialect, const Report& r, const Extract& found) {
  // The later of the two times: SQLite's max() of two values, PostgreSQL's greatest().
  const std::string later = dialect == Dialect::sqlite ? "max" : "greatest";
  return bound(dialect,
               "INSERT INTO fleet_devices (tenant_id, {user}, device, client_id, app_version,"
               " platform, arch, last_seen) VALUES ({}, {}, {}, NULLIF({}, ''), NULLIF({}, ''),"
               " {}, {}, {}) ON CONFLICT (tenant_id, {user}, device) DO UPDATE SET"
               " client_id = coalesce(excluded.client_id, fleet_devices.client_id),"
               " app_version = coalesce(excluded.app_version, fleet_devices.app_version),"
               " platform = coalesce(excluded.platform, fleet_devices.platform),"
               " arch = coalesce(excluded.arch, fleet_devices.arch),"
               " last_seen = " +
                   later + "(excluded.last_seen, fleet_devices.last_seen) RETURNING id",
               {r.tenant, r.user, r.device, r.client_id, r.app_version, nullable(found.platform),
                nullable(found.arch), r.received_at});
}

// Gives one statement or two depending on the engine, so the caller has to run the whole list, in
// order.
std::vector<SqlStatement> report_statements(Dialect dialect, const Report& r) {
  const auto report = [&](SqlParams& p) {
    return p.fill(
        "INSERT INTO reports (tenant_id, kind, client_id, received_at, {user}, device, body,"
        " token_id) VALUES ({}, {}, {}, {}, {}, {}, {}, {})",
        {r.tenant, r.kind, r.client_id, r.received_at, r.user, r.device, r.body,
         nullable(r.token_id)});
  };
  // The device's latest report; its app version stays when the report names none.
  const auto device = [&](SqlParams& p) {
    return p.fill(
        "INSERT INTO devices (tenant_id, {user}, device, last_report_at, last_report_kind,"
        " app_version) VALUES ({}, {}, {}, {}, {}, NULLIF({}, ''))"
        " ON CONFLICT (tenant_id, {user}, device) DO UPDATE SET"
        " last_report_at = excluded.last_report_at, last_report_kind = excluded.last_report_kind,"
        " app_version = coalesce(excluded.app_version, devices.app_version)",
        {r.tenant, r.user, r.device, r.received_at, r.kind, r.app_version});
  };
  // PostgreSQL writes both in one round trip; SQLite has no INSERT inside WITH.
  if (dialect == Dialect::postgres) {
    // Both parts share one list of values, the report's eight and then the device's six, in the
    // order their placeholders stand in the text. The two calls are separate statements because
    // the operands of one + expression may be evaluated in either order. PostgreSQL runs the
    // INSERT in the WITH even though nothing reads from "added".
    SqlParams p(dialect);
    auto text = "WITH added AS (" + report(p) + ") ";
    text += device(p);
    return {{text, p.values()}};
  }
  // Two statements run apart, so each needs a list holding its own values alone.
  SqlParams first(dialect), second(dialect);
  auto report_text = report(first);
  auto device_text = device(second);
  return {{report_text, first.values()}, {device_text, second.values()}};
}

// Expects the id that fleet_device_upsert returned for the same report, since alerts and prompt
// events refer to that row. The list is empty when nothing was extracted.
std::vector<SqlStatement> report_rows(Dialect dialect, const Report& r, const Extract& found,
                                      std::int64_t device_id) {
  std::vector<SqlStatement> out;
  // The date part of the ISO time, so counts are kept per UTC day: "2024-05-17T23:30:00Z" counts
  // under "2024-05-17".
  const std::string day = r.received_at.substr(0, 10);
  if (found.posture) {
    const auto& p = *found.posture;
    // A new posture replaces the old one whole, with no coalesce. Only this statement sets
    // reported_at, which therefore tells the age of the posture and not of the last contact.
    out.push_back(bound(dialect,
                        "UPDATE fleet_devices SET os = {}, os_version = {}, other_tools = {},"
                        " broad_extensions = {}, posture = {}, reported_at = {} WHERE id = {}",
                        {p.os, p.os_version, p.other_tools, p.broad_extensions, p.document,
                         r.received_at, device_id}));
  }
  if (found.patches) {
    const auto& p = *found.patches;
    // Three states are kept apart: true becomes 1, false becomes 0, and an unknown state becomes
    // NULL.
    const std::optional<std::int64_t> up_to_date =
        p.up_to_date ? std::optional<std::int64_t>(*p.up_to_date ? 1 : 0) : std::nullopt;
    out.push_back(bound(dialect,
                        "UPDATE fleet_devices SET patch_up_to_date = {}, patch_pending = {},"
                        " patches = {} WHERE id = {}",
                        {nullable(up_to_date), nullable(p.pending), p.document, device_id}));
  }
  if (found.alert) {
    const auto& a = *found.alert;
    out.push_back(bound(dialect,
                        "INSERT INTO alerts (tenant_id, device_id, at, threat_id, category,"
                        " risk_level, action, stage, tool, content_hash)"
                        " VALUES ({}, {}, {}, {}, {}, {}, {}, {}, {}, {})",
                        {r.tenant, device_id, r.received_at, a.threat_id, a.category, a.risk_level,
                         r.alert_action, a.stage, a.tool, nullable(a.content_hash)}));
    // The first alert of a tenant, day and risk level inserts 1, and each later one adds 1 to the
    // stored count, so three alerts leave 3.
    out.push_back(bound(dialect,
                        "INSERT INTO alert_days (tenant_id, day, risk_level, count)"
                        " VALUES ({}, {}, {}, 1) ON CONFLICT (tenant_id, day, risk_level)"
                        " DO UPDATE SET count = alert_days.count + 1",
                        {r.tenant, day, a.risk_level}));
    // The category is part of the key, so one threat seen under two categories has two rows for
    // the day.
    out.push_back(bound(dialect,
                        "INSERT INTO alert_threat_days (tenant_id, day, threat_id, category, count)"
                        " VALUES ({}, {}, {}, {}, 1) ON CONFLICT (tenant_id, day, threat_id,"
                        " category) DO UPDATE SET count = alert_threat_days.count + 1",
                        {r.tenant, day, a.threat_id, a.category}));
    out.push_back(bound(dialect,
                        "INSERT INTO alert_device_days (tenant_id, day, device_id, count)"
                        " VALUES ({}, {}, {}, 1) ON CONFLICT (tenant_id, day, device_id)"
                        " DO UPDATE SET count = alert_device_days.count + 1",
                        {r.tenant, day, device_id}));
  }
  if (found.prompt) {
    const auto& p = *found.prompt;
    out.push_back(bound(dialect,
                        "INSERT INTO prompt_events (tenant_id, device_id, at, outcome, findings)"
                        " VALUES ({}, {}, {}, {}, {})",
                        {r.tenant, device_id, r.received_at,
                         std::string(p.blocked ? "blocked" : "sent"), p.findings}));
    // Each prompt adds 1 to one column and 0 to the other: with 5 sent and 2 blocked stored, a
    // blocked prompt leaves 5 and 3.
    out.push_back(
        bound(dialect,
              "INSERT INTO prompt_days (tenant_id, day, sent, blocked)"
              " VALUES ({}, {}, {}, {}) ON CONFLICT (tenant_id, day) DO UPDATE SET"
              " sent = prompt_days.sent + excluded.sent,"
              " blocked = prompt_days.blocked + excluded.blocked",
              {r.tenant, day, std::int64_t{p.blocked ? 0 : 1}, std::int64_t{p.blocked ? 1 : 0}}));
  }
  return out;
}

}  // namespace orvane::server
