/*
 * Fills marked-up statement text in one pass from left to right, while SqlParams collects the
 * values, so that placeholder n stands for the n-th value.
 */
#include "server/src/store/sql_params.hpp"

#include <stdexcept>

namespace orvane::server {

SqlStatement bound(Dialect dialect, std::string_view text, std::vector<SqlValue> values) {
  SqlParams params(dialect);
  auto out = params.fill(text, std::move(values));
  return {std::move(out), params.values()};
}

std::string SqlParams::fill(std::string_view text, std::vector<SqlValue> values) {
  std::string out;
  std::size_t next = 0;
  while (!text.empty()) {
    const auto brace = text.find('{');
    out += text.substr(0, brace);
    if (brace == std::string_view::npos) break;
    text.remove_prefix(brace);
    if (text.starts_with("{user}")) {
      out += user_column(dialect_);
      text.remove_prefix(6);
    } else if (text.starts_with("{}") || text.starts_with("{bigint}")) {
      if (next == values.size()) throw std::logic_error("a statement has more {} than values");
      out += add(std::move(values[next++]));
      // The character after the brace tells the two markers apart. For PostgreSQL, "a = {} AND b =
      // {bigint}" becomes "a = $1 AND b = $2::bigint".
      const bool typed = text[1] == 'b';
      if (typed && dialect_ == Dialect::postgres) out += "::bigint";
      text.remove_prefix(typed ? 8 : 2);
    } else {
      // A brace that opens no marker stays in the text, and the scan goes on right behind it.
      out += '{';
      text.remove_prefix(1);
    }
  }
  if (next != values.size()) throw std::logic_error("a statement has fewer {} than values");
  return out;
}

}  // namespace orvane::server
