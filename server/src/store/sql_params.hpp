#pragma once
// Statements whose shape both engines share, written once: the dialect gives
// only what truly differs (placeholders "?n" or "$n", a column SQLite and
// PostgreSQL name differently, the case-insensitive LIKE).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/src/tokens.hpp"

namespace orvane::server {

enum class Dialect { sqlite, postgres };

// A bound value; std::monostate is NULL, a TokenHash a blob (bytea).
using SqlValue = std::variant<std::monostate, std::int64_t, std::string, TokenHash>;

template <class T>
SqlValue nullable(const std::optional<T>& value) {
  if (!value) return std::monostate();
  return *value;
}

// Parameters numbered as they are added, for statements whose filters vary.
class SqlParams {
 public:
  explicit SqlParams(Dialect dialect) : dialect_(dialect) {}
  // The new parameter's placeholder.
  std::string add(SqlValue value) {
    values_.push_back(std::move(value));
    return (dialect_ == Dialect::sqlite ? "?" : "$") + std::to_string(values_.size());
  }
  // `text` with its placeholders (see bound()) numbered after those added so far.
  std::string fill(std::string_view text, std::vector<SqlValue> values);
  const std::vector<SqlValue>& values() const { return values_; }

 private:
  Dialect dialect_;
  std::vector<SqlValue> values_;
};

struct SqlStatement {
  std::string text;
  std::vector<SqlValue> params;
};

// `text` with each "{}" replaced by the next value's placeholder, each
// "{bigint}" by the same typed as a whole number (PostgreSQL cannot tell the
// type of a parameter only compared with NULL) and each "{user}" by
// user_column().
SqlStatement bound(Dialect dialect, std::string_view text, std::vector<SqlValue> values);

// The column the device tables keep the user's name in ("user" is reserved
// in PostgreSQL).
inline const char* user_column(Dialect dialect) {
  return dialect == Dialect::sqlite ? "user" : "user_name";
}

// Locks the rows a SELECT reads until the transaction ends: PostgreSQL's
// FOR UPDATE; SQLite's write transaction (BEGIN IMMEDIATE) holds the whole
// database already.
inline const char* row_lock(Dialect dialect) {
  return dialect == Dialect::postgres ? " FOR UPDATE" : "";
}

}  // namespace orvane::server
