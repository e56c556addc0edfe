#pragma once
// Moving an organisation from the embedded SQLite file to PostgreSQL: every
// table copied row by row with its ids (so tokens, reports and their token ids
// still match), in one PostgreSQL transaction, and the row counts of both
// sides compared before it commits.
#include <cstdint>
#include <string>
#include <vector>

#include "server/src/store/postgres/pg_connection.hpp"

namespace orvane::server {

struct CopiedTable {
  std::string table;
  std::int64_t rows = 0;
};

// Copies everything from the SQLite database at `sqlite_path` (read in one
// transaction, so a running server may keep writing) into the PostgreSQL
// database, which must hold no tenants, tokens or reports yet. Throws
// StoreError when a count differs; nothing is committed then.
std::vector<CopiedTable> copy_sqlite_to_postgres(const std::string& sqlite_path,
                                                 const pg::ConnectionSettings& target);

}  // namespace orvane::server
