/*
 * Builds the copy from the schema's description: each column becomes an expression to read from
 * SQLite and a typed field to write in PostgreSQL. SqliteReader holds one snapshot of the source,
 * and copy_table streams a table's rows from it into JSON arrays, each inserted by one statement.
 * The entry point first brings both schemas up to date, then checks, fills and counts the tables
 * inside one transaction on the target.
 */
#include "server/src/store/copy_database.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "server/src/store/postgres/migrations.hpp"
#include "server/src/store/schema.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// Bounds the memory a batch takes. A table of 2500 rows goes out as 1000, 1000 and, by the last
// flush, 500.
constexpr std::size_t kRowsPerStatement = 1000;

struct Column {
  std::string sqlite;    // expression read from SQLite
  std::string postgres;  // column written in PostgreSQL
  const char* type;      // its type in the JSON record set
  const char* convert;   // a function the field passes through ("decode": hex to bytea), or null
};

struct Table {
  std::string name;
  bool has_identity;
  std::vector<Column> columns;
};

// A hash holds raw bytes, which JSON text cannot carry, so it travels as hex: a column h is read
// as hex(h), declared as text and written through decode(x.h, 'hex').
Column copied(const SchemaColumn& c) {
  const auto postgres = column_name(Dialect::postgres, c);
  switch (c.kind) {
    case ColumnKind::number:
      return {c.name, postgres, "bigint", nullptr};
    case ColumnKind::hash:
      return {"hex(" + c.name + ")", postgres, "text", "decode"};
    case ColumnKind::text:
      break;
  }
  return {c.name, postgres, "text", nullptr};
}

// Table names and columns come from the schema's description; nothing from
// outside reaches the statement text.
const std::vector<Table>& tables() {
  // Built once, in the order of schema_tables(), which is also the order in which the tables are
  // filled.
  static const std::vector<Table> list = [] {
    std::vector<Table> out;
    for (const auto& t : schema_tables()) {
      Table table{t.name, t.has_identity, {}};
      for (const auto& c : t.columns) table.columns.push_back(copied(c));
      out.push_back(std::move(table));
    }
    return out;
  }();
  return list;
}

class SqliteReader {
 public:
  explicit SqliteReader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
      // SQLite may hand out a handle even when opening fails, and the destructor does not run
      // after a throwing constructor, so it is closed here, after its message was copied.
      sqlite3_close(db_);
      throw StoreError("cannot open " + path + ": " + message);
    }
    // Waits up to five seconds for another connection's lock before a read fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    exec("BEGIN");
    // A read transaction starts at its first read: take the snapshot now.
    count("tenants");
  }
  ~SqliteReader() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

  std::int64_t count(const std::string& table) {
    std::int64_t n = 0;
    each("SELECT count(*) FROM " + table, [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
    return n;
  }

  // Calls `on_row` once per row with the statement standing on it. Text pointers taken from the
  // statement end with the next step, so the callback must copy what it keeps.
  template <typename F>
  void each(const std::string& sql, F&& on_row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) on_row(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
};

// Goes by the type of the stored value, not the column's declared one; whatever is neither NULL
// nor an integer is read as text.
json cell(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, col);
    default: {
      // The text call must come before sqlite3_column_bytes, as it may convert the value and
      // change its length. Passing the length keeps embedded zero bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    }
  }
}

// Builds one SELECT and one INSERT from the same column list, so position i in a source row is
// column i of the table. The JSON keys are the PostgreSQL names, which json_to_recordset matches
// to its field list.
void copy_table(SqliteReader& source, pg::Connection& target, const Table& table) {
  std::string select = "SELECT ", columns, fields, values;
  for (const auto& c : table.columns) {
    const bool first = &c == &table.columns.front();
    const std::string comma = first ? "" : ", ";
    select += comma + c.sqlite;
    columns += comma + c.postgres;
    fields += comma + c.postgres + " " + c.type;
    values += comma + (c.convert ? std::string(c.convert) + "(x." + c.postgres + ", 'hex')"
                                 : "x." + c.postgres);
  }
  select += std::string(" FROM ") + table.name + " ORDER BY rowid";
  const std::string insert = std::string("INSERT INTO ") + table.name + " (" + columns +
                             ") SELECT " + values + " FROM json_to_recordset($1::json) AS x(" +
                             fields + ")";

  auto batch = json::array();
  auto flush = [&] {
    if (batch.empty()) return;
    // Invalid UTF-8 in a text value is replaced by U+FFFD; by default dump would throw and end the
    // whole copy.
    target.run(insert.c_str(), {batch.dump(-1, ' ', false, json::error_handler_t::replace)});
    batch = json::array();
  };
  source.each(select, [&](sqlite3_stmt* s) {
    json row = json::object();
    for (int i = 0; i < static_cast<int>(table.columns.size()); ++i)
      row[table.columns[static_cast<std::size_t>(i)].postgres] = cell(s, i);
    batch.push_back(std::move(row));
    if (batch.size() >= kRowsPerStatement) flush();
  });
  flush();
}

}  // namespace

std::vector<CopiedTable> copy_sqlite_to_postgres(const std::string& sqlite_path,
                                                 const pg::ConnectionSettings& settings) {
  // Brings an older SQLite file up to date first, so its columns are the ones read here.
  { SqliteStore upgrade(sqlite_path); }
  // Opened only after the block above has closed the upgrading store, so the snapshot sees the
  // upgraded schema.
  SqliteReader source(sqlite_path);
  pg::Connection target(settings);
  pg::migrate(target);

  // The migration above lies outside this transaction, so a copy that fails later does not undo
  // it.
  pg::Transaction tx(target);
  for (const char* table : {"tenants", "install_tokens", "reports", "devices"}) {
    const auto r = target.run((std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")").c_str());
    if (r.boolean(0, 0))
      throw StoreError(std::string("the target database already holds ") + table +
                       "; migrate copies into an empty database only");
  }
  std::vector<CopiedTable> copied;
  for (const auto& table : tables()) {
    // Settings may hold a default policy a fresh server wrote: the source's wins.
    if (std::string_view(table.name) == "settings") target.exec("DELETE FROM settings");
    // Rows already present could collide with the copied ones or make the counts below differ.
    if (std::string_view(table.name) == "releases") target.exec("DELETE FROM releases");
    copy_table(source, target, table);
    // Inserting explicit ids does not advance the sequence, so the next new row would get an id
    // already in use. With a highest id of 41 the next is 42; an empty table starts at 1, since
    // `false` makes setval hand out the given value itself.
    if (table.has_identity)
      target.exec((std::string("SELECT setval(pg_get_serial_sequence('") + table.name +
                   "', 'id'), coalesce((SELECT max(id) FROM " + table.name + "), 0) + 1, false)")
                      .c_str());
    // Counted in the same snapshot the rows came from, so rows a running server adds meanwhile do
    // not cause a mismatch.
    const auto want = source.count(table.name);
    const auto have =
        target.run((std::string("SELECT count(*) FROM ") + table.name).c_str()).integer(0, 0);
    if (want != have)
      throw StoreError(std::string(table.name) + ": " + std::to_string(want) +
                       " rows in SQLite but " + std::to_string(have) +
                       " in PostgreSQL; nothing was copied");
    copied.push_back({table.name, have});
  }
  tx.commit();
  return copied;
}

}  // namespace orvane::server
