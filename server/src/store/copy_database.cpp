#include "server/src/store/copy_database.hpp"

#include <sqlite3.h>

#include <array>
#include <nlohmann/json.hpp>

#include "server/src/store/postgres/migrations.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

constexpr std::size_t kRowsPerStatement = 1000;

struct Column {
  const char* sqlite;    // expression read from SQLite
  const char* postgres;  // column written in PostgreSQL
  const char* type;      // its type in the JSON record set
  const char* value;     // how the record set's field becomes the column's value
};

struct Table {
  const char* name;
  bool has_identity;  // an id column whose sequence must continue after the copied ids
  std::vector<Column> columns;
};

// Table names and columns are fixed here; nothing from outside reaches the
// statement text.
const std::array<Table, 6>& tables() {
  static const std::array<Table, 6> list = {{
      {"tenants",
       true,
       {{"id", "id", "bigint", "x.id"},
        {"name", "name", "text", "x.name"},
        {"created_at", "created_at", "text", "x.created_at"},
        {"policy", "policy", "text", "x.policy"},
        {"provision", "provision", "text", "x.provision"}}},
      {"settings", false, {{"key", "key", "text", "x.key"}, {"value", "value", "text", "x.value"}}},
      {"install_tokens",
       true,
       {{"id", "id", "bigint", "x.id"},
        {"tenant_id", "tenant_id", "bigint", "x.tenant_id"},
        {"hex(token_hash)", "token_hash", "text", "decode(x.token_hash, 'hex')"},
        {"created_at", "created_at", "text", "x.created_at"},
        {"revoked_at", "revoked_at", "text", "x.revoked_at"}}},
      {"devices",
       false,
       {{"tenant_id", "tenant_id", "bigint", "x.tenant_id"},
        {"user", "user_name", "text", "x.user_name"},
        {"device", "device", "text", "x.device"},
        {"claimed_tenant", "claimed_tenant", "text", "x.claimed_tenant"},
        {"last_contact", "last_contact", "text", "x.last_contact"},
        {"last_report_at", "last_report_at", "text", "x.last_report_at"},
        {"last_report_kind", "last_report_kind", "text", "x.last_report_kind"},
        {"app_version", "app_version", "text", "x.app_version"}}},
      {"reports",
       true,
       {{"id", "id", "bigint", "x.id"},
        {"tenant_id", "tenant_id", "bigint", "x.tenant_id"},
        {"kind", "kind", "text", "x.kind"},
        {"client_id", "client_id", "text", "x.client_id"},
        {"received_at", "received_at", "text", "x.received_at"},
        {"user", "user_name", "text", "x.user_name"},
        {"device", "device", "text", "x.device"},
        {"body", "body", "text", "x.body"},
        {"token_id", "token_id", "bigint", "x.token_id"}}},
      {"releases",
       false,
       {{"version", "version", "text", "x.version"},
        {"manifest", "manifest", "text", "x.manifest"},
        {"added_at", "added_at", "text", "x.added_at"}}},
  }};
  return list;
}

class SqliteReader {
 public:
  explicit SqliteReader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
      sqlite3_close(db_);
      throw StoreError("cannot open " + path + ": " + message);
    }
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

json cell(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, col);
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    }
  }
}

void copy_table(SqliteReader& source, pg::Connection& target, const Table& table) {
  std::string select = "SELECT ", columns, fields, values;
  for (const auto& c : table.columns) {
    const bool first = &c == &table.columns.front();
    select += std::string(first ? "" : ", ") + c.sqlite;
    columns += std::string(first ? "" : ", ") + c.postgres;
    fields += std::string(first ? "" : ", ") + c.postgres + " " + c.type;
    values += std::string(first ? "" : ", ") + c.value;
  }
  select += std::string(" FROM ") + table.name + " ORDER BY rowid";
  const std::string insert = std::string("INSERT INTO ") + table.name + " (" + columns +
                             ") SELECT " + values + " FROM json_to_recordset($1::json) AS x(" +
                             fields + ")";

  auto batch = json::array();
  auto flush = [&] {
    if (batch.empty()) return;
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
  SqliteReader source(sqlite_path);
  pg::Connection target(settings);
  pg::migrate(target);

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
    if (std::string_view(table.name) == "releases") target.exec("DELETE FROM releases");
    copy_table(source, target, table);
    if (table.has_identity)
      target.exec((std::string("SELECT setval(pg_get_serial_sequence('") + table.name +
                   "', 'id'), coalesce((SELECT max(id) FROM " + table.name + "), 0) + 1, false)")
                      .c_str());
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
