// The alert list and the overview, for both engines.
#include "server/src/store/alert_list_sql.hpp"
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

// Reads the portal's alert data through one portal connection per call. The list takes its
// statement from alert_list_sql and turns rows into AlertRow in the order they arrive. The
// overview instead runs four queries over the daily count tables, so its cost follows the number
// of days, threats and devices rather than the number of alerts.
std::vector<AlertRow> SqlStore::alerts(TenantId tenant, const AlertQuery& query) {
  auto c = connect(Caller::portal);
  std::vector<AlertRow> out;
  c->run(alert_list_sql(c->dialect(), tenant, query),
         [&](const SqlRow& r) { out.push_back(read_alert(r)); });
  return out;
}

Overview SqlStore::overview(TenantId tenant, const std::string& first_day,
                            const std::string& top_since_day) {
  auto c = connect(Caller::portal);
  Overview out;
  out.alerts = c->rows<Overview::LevelCount>(
      "SELECT day, risk_level, count FROM alert_days WHERE tenant_id = {} AND day >= {}",
      {tenant, first_day}, [](const SqlRow& r) {
        return Overview::LevelCount{r.text(0), r.text(1), r.integer(2)};
      });
  out.prompts = c->rows<Overview::PromptDay>(
      "SELECT day, sent, blocked FROM prompt_days WHERE tenant_id = {} AND day >= {}",
      {tenant, first_day}, [](const SqlRow& r) {
        return Overview::PromptDay{r.text(0), r.integer(1), r.integer(2)};
      });
  // Adds up the daily counts for each pair of threat and category. The id and category after n
  // break ties, so the cut at ten does not vary between equal sums.
  out.top_threats = c->rows<Overview::ThreatCount>(
      "SELECT threat_id, category, sum(count) AS n FROM alert_threat_days"
      " WHERE tenant_id = {} AND day >= {} GROUP BY threat_id, category"
      " ORDER BY n DESC, threat_id, category LIMIT 10",
      {tenant, top_since_day}, [](const SqlRow& r) {
        return Overview::ThreatCount{r.integer(0), r.text(1), r.integer(2)};
      });
  // The ten devices are chosen before the join, so only their names are looked up. The outer ORDER
  // BY is needed because a join need not keep the subquery's order. A device with no fleet_devices
  // row drops out, leaving fewer than ten.
  out.top_devices = c->rows<Overview::DeviceCount>(
      "SELECT t.device_id, d.device, d.{user}, t.n FROM"
      " (SELECT device_id, sum(count) AS n FROM alert_device_days"
      "  WHERE tenant_id = {} AND day >= {} GROUP BY device_id"
      "  ORDER BY n DESC, device_id LIMIT 10) t"
      " JOIN fleet_devices d ON d.id = t.device_id ORDER BY t.n DESC, t.device_id",
      {tenant, top_since_day}, [](const SqlRow& r) {
        return Overview::DeviceCount{r.integer(0), r.text(1), r.text(2), r.integer(3)};
      });
  return out;
}

}  // namespace orvane::server
