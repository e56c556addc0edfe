// Reports and what the portal takes out of them, for both engines.
#include "server/src/store/report_rows.hpp"
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

void SqlStore::add_report(const Report& r) {
  auto c = connect(Caller::device_api);
  // The report, its device rows, the token's last use and the day counts stand or fall together:
  // an exception in any step below rolls all of them back. Declared after the connection, the
  // transaction is also ended before the connection is given up.
  SqlTransaction tx(*c);
  for (const auto& statement : report_statements(c->dialect(), r)) c->run(statement);
  if (r.token_id)
    c->run("UPDATE install_tokens SET last_used_at = {} WHERE id = {}",
           {r.received_at, *r.token_id});
  extract_into_portal_tables(*c, r);
  tx.commit();
}

// Opens no transaction of its own, so the caller must hold one if a failure halfway is to leave no
// trace.
void SqlStore::extract_into_portal_tables(SqlConnection& c, const Report& r, bool with_inventory) {
  if (!r.found) return;
  const auto& found = *r.found;
  std::optional<std::int64_t> device_id;
  c.run(fleet_device_upsert(c.dialect(), r, found),
        [&](const SqlRow& row) { device_id = row.integer(0); });
  // The upsert returns an id whether it inserted or updated, so a missing row is an error and not
  // a new device.
  if (!device_id) throw StoreError("database: no device row");
  for (const auto& row : report_rows(c.dialect(), r, found, *device_id)) c.run(row);
  if (found.posture && with_inventory)
    update_inventory(c, r.tenant, *device_id, found.posture->inventory);
}

std::vector<StoredReport> SqlStore::reports(std::optional<TenantId> tenant, int limit) {
  auto c = connect(Caller::device_api);
  // The tenant is bound twice, once for the NULL test and once for the comparison; without a
  // tenant the test holds for every row.
  return c->rows<StoredReport>(
      "SELECT r.id, t.name, r.kind, r.client_id, r.received_at, r.{user}, r.device, r.body,"
      " r.token_id FROM reports r JOIN tenants t ON t.id = r.tenant_id"
      " WHERE {bigint} IS NULL OR r.tenant_id = {} ORDER BY r.id DESC LIMIT {}",
      {nullable(tenant), nullable(tenant), std::int64_t{limit}}, [](const SqlRow& r) {
        return StoredReport{r.integer(0), r.text(1), r.text(2),
                            r.text(3),    r.text(4), r.text(5),
                            r.text(6),    r.text(7), r.optional_integer(8)};
      });
}

std::int64_t SqlStore::delete_reports_before(const std::string& cutoff, int batch) {
  // The reports, and the alerts and prompt events the portal took out of
  // them; a full batch of any of them means another pass is due.
  static constexpr const char* kDeletes[] = {
      "DELETE FROM reports WHERE id IN"
      " (SELECT id FROM reports WHERE received_at < {} ORDER BY received_at LIMIT {})",
      "DELETE FROM alerts WHERE id IN"
      " (SELECT id FROM alerts WHERE at < {} ORDER BY at LIMIT {})",
      "DELETE FROM prompt_events WHERE id IN"
      " (SELECT id FROM prompt_events WHERE at < {} ORDER BY at LIMIT {})",
  };
  auto c = connect(Caller::device_api);
  // The largest count, not the sum: with a batch of 500, deletes of 200, 200 and 200 give 200,
  // while 500, 20 and 0 give 500 and so show a full batch.
  std::int64_t most = 0;
  for (const char* sql : kDeletes)
    most = std::max(most, c->run(sql, {cutoff, std::int64_t{batch}}));
  return most;
}

}  // namespace orvane::server
