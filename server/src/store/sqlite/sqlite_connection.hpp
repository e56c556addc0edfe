#pragma once
// One SQLite connection used under its lock, its statements prepared once,
// and the same lent to the queries both engines share.
#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/src/store/sql_connection.hpp"
#include "server/src/store/sqlite/sqlite_statement.hpp"

namespace orvane::server {

class SqliteConnection {
 public:
  // Opens `path` with `flags`; waits up to 5 s for another writer.
  SqliteConnection(const std::string& path, int flags);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* db() { return db_; }
  std::mutex& mutex() { return mutex_; }
  // Statements written in the code, by their address.
  SqliteStatement& prepared(const char* sql);
  // Statements built for both engines, by their text.
  SqliteStatement& prepared(const std::string& sql);
  // Text without parameters (schema, pragmas).
  void exec(const char* sql);

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> statements_;
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> built_statements_;
};

// A connection lent for one operation: its lock is held until the lease ends.
class SqliteLease final : public SqlConnection {
 public:
  explicit SqliteLease(SqliteConnection& c) : c_(c), lock_(c.mutex()) {}

  Dialect dialect() const override { return Dialect::sqlite; }
  std::int64_t run(const SqlStatement& statement, const RowHandler& on_row = nullptr) override;
  using SqlConnection::run;
  void begin() override { c_.exec("BEGIN IMMEDIATE"); }
  void commit() override { c_.exec("COMMIT"); }
  void rollback() noexcept override {
    sqlite3_exec(c_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  SqliteConnection& c_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace orvane::server
