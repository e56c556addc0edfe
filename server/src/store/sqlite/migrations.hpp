#pragma once
// What the SQLite database's numbered schema changes do besides the tables
// and indexes of schema_ddl; PRAGMA user_version records the last one
// applied.

namespace orvane::server {

// Version 5: the fleet inventory filled from the devices' latest postures.
extern const char* const kFleetInventoryFill;

}  // namespace orvane::server
