#pragma once
// Each engine's tables and indexes, written from the schema's description.
#include <string>

#include "server/src/store/schema.hpp"

namespace orvane::server {

// The newest schema version.
inline constexpr int kSchemaVersion = 5;

// The statements that bring a database of `dialect` from `version` - 1 to
// `version`: the tables new then (with the columns they had then), the
// columns added to older tables, the new indexes. Version 1 makes the first
// tables; in SQLite, whose first tables came before versions were counted,
// "IF NOT EXISTS", to be run at every start.
std::string schema_ddl(Dialect dialect, int version);

}  // namespace orvane::server
