#pragma once
// The server's tables as one description: every table and column both
// engines keep, in an order where parents come before the tables that refer
// to them. The copy between engines is made from it, and a test checks each
// engine's migrated schema against it.
#include <string>
#include <vector>

#include "server/src/store/sql_params.hpp"

namespace orvane::server {

enum class ColumnKind {
  text,
  number,
  hash,  // a token or session hash: a blob in SQLite, bytea in PostgreSQL
};

struct SchemaColumn {
  std::string name;  // as SQLite names it
  ColumnKind kind;
};

struct SchemaTable {
  std::string name;
  bool has_identity;  // an id column whose sequence continues after copied ids
  std::vector<SchemaColumn> columns;
};

const std::vector<SchemaTable>& schema_tables();

// A column's name in `dialect`: "user" is "user_name" in PostgreSQL, where it is reserved.
inline std::string column_name(Dialect dialect, const SchemaColumn& column) {
  return column.name == "user" ? user_column(dialect) : column.name;
}

}  // namespace orvane::server
