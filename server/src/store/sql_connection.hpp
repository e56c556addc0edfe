#pragma once
// A database connection as the statements written for both engines use it:
// SQLite's under its lock, or one of PostgreSQL's pool, held for one
// operation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/src/store/sql_params.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {

// One row of a result; columns count from 0.
class SqlRow {
 public:
  virtual std::int64_t integer(int c) const = 0;
  virtual std::string text(int c) const = 0;
  virtual std::optional<std::string> optional_text(int c) const = 0;
  virtual std::optional<std::int64_t> optional_integer(int c) const = 0;
  virtual TokenHash hash(int c) const = 0;

 protected:
  ~SqlRow() = default;
};

using RowHandler = std::function<void(const SqlRow&)>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual Dialect dialect() const = 0;
  // Runs the statement, calling `on_row` with each row it gives; returns how
  // many rows it inserted, changed or deleted.
  virtual std::int64_t run(const SqlStatement& statement, const RowHandler& on_row = nullptr) = 0;
  // A transaction that takes the write lock at once (SQLite's BEGIN IMMEDIATE).
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;

  // The statement `text` (see bound()) in this connection's dialect.
  std::int64_t run(std::string_view text, std::vector<SqlValue> values,
                   const RowHandler& on_row = nullptr) {
    return run(bound(dialect(), text, std::move(values)), on_row);
  }
  // Each row read by `read`.
  template <class T, class Read>
  std::vector<T> rows(std::string_view text, std::vector<SqlValue> values, Read read) {
    std::vector<T> out;
    run(text, std::move(values), [&](const SqlRow& row) { out.push_back(read(row)); });
    return out;
  }
  // The first row read by `read`, if any.
  template <class T, class Read>
  std::optional<T> row(std::string_view text, std::vector<SqlValue> values, Read read) {
    std::optional<T> out;
    run(text, std::move(values), [&](const SqlRow& row) {
      if (!out) out = read(row);
    });
    return out;
  }
};

// One transaction on a connection; rolled back unless committed.
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlConnection& c) : c_(c) { c_.begin(); }
  ~SqlTransaction() {
    if (!done_) c_.rollback();
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  void commit() {
    c_.commit();
    done_ = true;
  }

 private:
  SqlConnection& c_;
  bool done_ = false;
};

}  // namespace orvane::server
