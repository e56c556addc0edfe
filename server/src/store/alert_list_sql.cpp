/*
 * Builds the query for one page of a tenant's alerts, newest first, adding a condition for each
 * filter that is set. Values go through the parameter list and only their placeholders enter the
 * text, so the list grows in step with the SQL.
 */
#include "server/src/store/alert_list_sql.hpp"

#include "server/src/store/device_list_sql.hpp"

namespace orvane::server {

SqlStatement alert_list_sql(Dialect dialect, TenantId tenant, const AlertQuery& query) {
  SqlParams p(dialect);
  std::string sql = std::string("SELECT a.id, a.at, a.device_id, d.device, d.") +
                    user_column(dialect) +
                    ", a.threat_id, a.category, a.risk_level, a.action, a.stage, a.tool,"
                    " a.content_hash FROM alerts a JOIN fleet_devices d ON d.id = a.device_id"
                    " WHERE a.tenant_id = " +
                    p.add(tenant);
  if (!query.from.empty()) sql += " AND a.at >= " + p.add(query.from);
  if (!query.to.empty()) sql += " AND a.at <= " + p.add(query.to);
  if (!query.level.empty()) sql += " AND a.risk_level = " + p.add(query.level);
  if (!query.action.empty()) sql += " AND a.action = " + p.add(query.action);
  if (query.threat) sql += " AND a.threat_id = " + p.add(*query.threat);
  if (query.device) sql += " AND a.device_id = " + p.add(*query.device);
  // Continues after the last row seen, with the id deciding between equal times: after id 40 at
  // time T, id 39 at T comes next, while 41 at T was already shown. This must match the ORDER BY,
  // or pages would skip or repeat rows.
  if (query.after) {
    const auto at = p.add(sql_value(query.after->value));
    const auto id = p.add(query.after->id);
    sql += " AND (a.at < " + at + " OR (a.at = " + at + " AND a.id < " + id + "))";
  }
  sql += " ORDER BY a.at DESC, a.id DESC LIMIT " + p.add(static_cast<std::int64_t>(query.limit));
  return {sql, p.values()};
}

}  // namespace orvane::server
