#pragma once
// Statements whose shape both engines share, written once: the dialect gives
// only what truly differs (placeholders "?n" or "$n", a column SQLite and
// PostgreSQL name differently, the case-insensitive LIKE).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvane::server {

enum class Dialect { sqlite, postgres };

// A bound value; statements built here never bind NULL.
using SqlValue = std::variant<std::int64_t, std::string>;

// Parameters numbered as they are added, for statements whose filters vary.
class SqlParams {
 public:
  explicit SqlParams(Dialect dialect) : dialect_(dialect) {}
  // The new parameter's placeholder.
  std::string add(SqlValue value) {
    values_.push_back(std::move(value));
    return (dialect_ == Dialect::sqlite ? "?" : "$") + std::to_string(values_.size());
  }
  const std::vector<SqlValue>& values() const { return values_; }

 private:
  Dialect dialect_;
  std::vector<SqlValue> values_;
};

struct SqlStatement {
  std::string text;
  std::vector<SqlValue> params;
};

// The column the device tables keep the user's name in ("user" is reserved
// in PostgreSQL).
inline const char* user_column(Dialect dialect) {
  return dialect == Dialect::sqlite ? "user" : "user_name";
}

}  // namespace orvane::server
