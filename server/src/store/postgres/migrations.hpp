#pragma once
// The PostgreSQL schema as a numbered list of steps. The server applies the
// missing ones at start, all in one transaction that first takes an advisory
// lock, so two instances starting together apply each step once.
#include "server/src/store/postgres/pg_connection.hpp"

namespace orvane::server::pg {

// Brings the database up to the newest schema; returns the version it is at.
int migrate(Connection& conn);

}  // namespace orvane::server::pg
