#pragma once
// The rows a report brings into the portal's tables, for both engines: the
// device's row (its id returned), then its posture, patch state, alert or
// prompt event and the day counts. Only the inventory's update, which reads
// JSON arrays in each engine's own way, is written per engine.
#include <vector>

#include "server/src/store/sql_params.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

// Inserts or updates the reporting device in fleet_devices; returns its id.
SqlStatement fleet_device_upsert(Dialect dialect, const Report& report, const Extract& found);

// The rest, in order, for the device `device_id`.
std::vector<SqlStatement> report_rows(Dialect dialect, const Report& report, const Extract& found,
                                      std::int64_t device_id);

}  // namespace orvane::server
