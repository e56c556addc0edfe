#pragma once
// The portal's alert list for both engines: the statement for a query, newest
// first, and the reader of its rows.
#include "server/src/store/alerts.hpp"
#include "server/src/store/sql_params.hpp"

namespace orvane::server {

SqlStatement alert_list_sql(Dialect dialect, TenantId tenant, const AlertQuery& query);

// A row of that statement from either engine's row (see read_device).
template <class Row>
AlertRow read_alert(const Row& row) {
  return {row.integer(0), row.text(1),    row.integer(2), row.text(3),
          row.text(4),    row.integer(5), row.text(6),    row.text(7),
          row.text(8),    row.text(9),    row.text(10),   row.optional_text(11)};
}

}  // namespace orvane::server
