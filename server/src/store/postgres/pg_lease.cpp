#include "server/src/store/postgres/pg_lease.hpp"

namespace orvane::server::pg {
namespace {

class ResultRow final : public SqlRow {
 public:
  ResultRow(const Result& r, int i) : r_(r), i_(i) {}
  std::int64_t integer(int c) const override { return r_.integer(i_, c); }
  std::string text(int c) const override { return r_.text(i_, c); }
  std::optional<std::string> optional_text(int c) const override { return r_.optional_text(i_, c); }
  std::optional<std::int64_t> optional_integer(int c) const override {
    return r_.optional_integer(i_, c);
  }
  TokenHash hash(int c) const override { return r_.hash(i_, c); }

 private:
  const Result& r_;
  int i_;
};

}  // namespace

std::int64_t PooledLease::run(const SqlStatement& statement, const RowHandler& on_row) {
  const auto r = c_->run(statement.text.c_str(), params_of(statement.params));
  if (on_row)
    for (int i = 0; i < r.rows(); ++i) on_row(ResultRow(r, i));
  return r.affected();
}

void PooledLease::rollback() noexcept {
  // Never throws: a broken connection has rolled back on its own.
  Result r(PQexec(c_->raw(), "ROLLBACK"));
}

}  // namespace orvane::server::pg
