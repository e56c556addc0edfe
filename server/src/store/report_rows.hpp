#pragma once
// The rows a report writes, for both engines: the report and the device API's
// row of its device, then, in the portal's tables, the device's row (its id
// returned), its posture, patch state, alert or prompt event and the day
// counts. Only the inventory's update, which reads JSON arrays in each
// engine's own way, is written per engine.
#include <vector>

#include "server/src/store/reports.hpp"
#include "server/src/store/sql_params.hpp"

namespace orvane::server {

// The report itself and the device API's row of its device.
std::vector<SqlStatement> report_statements(Dialect dialect, const Report& report);

// Inserts or updates the reporting device in fleet_devices; returns its id.
SqlStatement fleet_device_upsert(Dialect dialect, const Report& report, const Extract& found);

// The rest, in order, for the device `device_id`.
std::vector<SqlStatement> report_rows(Dialect dialect, const Report& report, const Extract& found,
                                      std::int64_t device_id);

}  // namespace orvane::server
