#pragma once
// The server's tables as one description: every table, column, key and index
// both engines keep, with the schema version that added each, in an order
// where parents come before the tables that refer to them. Each engine's
// migrations create their tables and indexes from it (schema_ddl), the copy
// between engines follows it, and a test checks each engine's migrated schema
// against it.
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
  bool identity = false;  // the table's id: numbered by the database, its primary key
  bool primary = false;   // the table's one-column primary key
  bool not_null = false;
  bool unique = false;
  // Sorted by in listings: PostgreSQL compares it in the "C" collation, so
  // that orders match SQLite's byte order whatever the database's locale.
  bool sorted = false;
  std::string default_value;  // SQL, when it has one
  std::string references;     // the table whose id it refers to, if any
  bool cascade = false;       // deleted with the row it refers to
  int since = 1;              // the version that added it to its table
};

struct SchemaIndex {
  std::string name;
  std::string columns;  // the indexed columns or expressions; {user} as in bound()
  // The version that added it in each engine; 0: not in that engine.
  int sqlite_since = 1;
  int postgres_since = 1;
};

struct SchemaTable {
  std::string name;
  bool has_identity;  // an id column whose sequence continues after copied ids
  std::vector<SchemaColumn> columns;
  std::string key;  // a key over several columns ("PRIMARY KEY (...)", "UNIQUE (...)")
  std::vector<SchemaIndex> indexes;
  int since = 1;  // the version that added it
};

const std::vector<SchemaTable>& schema_tables();

// A column's name in `dialect`: "user" is "user_name" in PostgreSQL, where it is reserved.
inline std::string column_name(Dialect dialect, const SchemaColumn& column) {
  return column.name == "user" ? user_column(dialect) : column.name;
}

}  // namespace orvane::server
