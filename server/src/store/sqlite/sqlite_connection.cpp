/*
 * Owns a SQLite handle with two statement caches and runs the shared queries on it through a
 * lease. The lease holds the mutex for its whole life, so neither run() nor the caches lock
 * anything themselves; other callers must hold it too.
 */
#include "server/src/store/sqlite/sqlite_connection.hpp"

namespace orvane::server {
namespace {

// A row of a statement being stepped.
class SqliteRow final : public SqlRow {
 public:
  explicit SqliteRow(const SqliteStatement& s) : s_(s) {}
  std::int64_t integer(int c) const override { return s_.integer(c); }
  std::string text(int c) const override { return s_.text(c); }
  std::optional<std::string> optional_text(int c) const override { return s_.optional_text(c); }
  std::optional<std::int64_t> optional_integer(int c) const override {
    return s_.optional_integer(c);
  }
  TokenHash hash(int c) const override { return s_.hash(c); }

 private:
  // Follows the statement as it steps, so a handler must read what it needs before it returns.
  const SqliteStatement& s_;
};

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path, int flags) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Copied before the close, which frees SQLite's text.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw StoreError("cannot open database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
}

SqliteConnection::~SqliteConnection() {
  // Both caches must be empty before the close, which fails while statements remain.
  statements_.clear();
  built_statements_.clear();
  sqlite3_close(db_);
}

SqliteStatement& SqliteConnection::prepared(const char* sql) {
  // The key is the pointer, not the characters: a reused buffer would get the statement of its
  // earlier text.
  auto& slot = statements_[sql];
  if (!slot) slot = std::make_unique<SqliteStatement>(db_, sql);
  return *slot;
}

SqliteStatement& SqliteConnection::prepared(const std::string& sql) {
  auto& slot = built_statements_[sql];
  if (!slot) slot = std::make_unique<SqliteStatement>(db_, sql.c_str());
  return *slot;
}

void SqliteConnection::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError("database: " + message);
  }
}

std::int64_t SqliteLease::run(const SqlStatement& statement, const RowHandler& on_row) {
  Use q(c_.prepared(statement.text));
  q->bind_all(statement.params);
  const SqliteRow row(q.s);
  while (q->step())
    if (on_row) on_row(row);
  // After a read, SQLite's change count still belongs to an earlier write, so reads return 0.
  return q->read_only() ? 0 : sqlite3_changes(c_.db());
}

}  // namespace orvane::server
