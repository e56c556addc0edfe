#pragma once
// The numbered schema changes of the SQLite database, applied in order; the
// database's PRAGMA user_version records the last one applied.
#include <sqlite3.h>

namespace orvane::server {

// The schema version this build writes.
inline constexpr int kSqliteSchemaVersion = 5;

// Portal tables (migration 2): administrators and their sessions, policy
// versions, and the indexed extracts of device reports the portal's screens
// query (devices with their latest posture, alerts, prompt events, daily
// rollups).
extern const char* const kPortalSchema;

// Migration 3: indexes by age on the alert and prompt-event extracts, so that
// report retention trims them in small batches like the reports themselves.
extern const char* const kRetentionIndexes;

// Migration 4: how each administrator's password was set (one-time or chosen).
extern const char* const kPasswordKinds;

// Migration 5: the fleet inventory (each device's AI tools, browsers and
// extensions, and how many devices have each), filled from the devices'
// latest posture.
extern const char* const kFleetInventory;

}  // namespace orvane::server
