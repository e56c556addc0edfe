#pragma once
// The pieces every SQLite-backed store is made of: a prepared statement with
// typed bindings, a scope guard that resets it, and a transaction that rolls
// back unless committed.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "server/src/store/sql_params.hpp"
#include "server/src/store/store_basics.hpp"

namespace orvane::server {

// One prepared statement. Bindings are 1-based as in SQLite; the statement is
// reset and its bindings cleared when a Use ends.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw StoreError(std::string("database: ") + sqlite3_errmsg(db));
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }

  SqliteStatement& bind(int i, const std::string& text) {
    check(
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  SqliteStatement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  SqliteStatement& bind(int i, const TokenHash& hash) {
    check(
        sqlite3_bind_blob(stmt_, i, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT));
    return *this;
  }
  SqliteStatement& bind(int i, const std::optional<TenantId>& v) {
    check(v ? sqlite3_bind_int64(stmt_, i, *v) : sqlite3_bind_null(stmt_, i));
    return *this;
  }
  SqliteStatement& bind(int i, const std::optional<std::string>& v) {
    return v ? bind(i, *v) : bind(i, std::optional<TenantId>());
  }
  // Binds ?1, ?2, ... to `values` in order.
  SqliteStatement& bind_all(const std::vector<SqlValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* n = std::get_if<std::int64_t>(&values[i]))
        bind(at, *n);
      else if (const auto* text = std::get_if<std::string>(&values[i]))
        bind(at, *text);
      else if (const auto* hash = std::get_if<TokenHash>(&values[i]))
        bind(at, *hash);
      else
        bind(at, std::optional<TenantId>());
    }
    return *this;
  }
  SqliteStatement& bind(int i, const std::optional<bool>& v) {
    return bind(i, v ? std::optional<std::int64_t>(*v ? 1 : 0) : std::nullopt);
  }

  // Steps once: true when a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }

  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::optional<std::string> optional_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  bool is_integer(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::optional<std::int64_t> optional_integer(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return integer(col);
  }
  TokenHash hash(int col) const {
    TokenHash out{};
    if (sqlite3_column_bytes(stmt_, col) == static_cast<int>(out.size()))
      std::memcpy(out.data(), sqlite3_column_blob(stmt_, col), out.size());
    return out;
  }

  // Changes nothing (a SELECT or a pragma that only reads).
  bool read_only() const { return sqlite3_stmt_readonly(stmt_) != 0; }

  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when the scope that uses it ends.
struct Use {
  explicit Use(SqliteStatement& s) : s(s) {}
  ~Use() { s.reset(); }
  SqliteStatement* operator->() { return &s; }
  SqliteStatement& s;
};

// One transaction; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec("COMMIT");
    done_ = true;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace orvane::server
