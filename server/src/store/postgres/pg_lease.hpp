#pragma once
// A connection of the pool lent to the queries both engines share.
#include "server/src/store/postgres/pg_connection.hpp"
#include "server/src/store/sql_connection.hpp"

namespace orvane::server::pg {

class PooledLease final : public SqlConnection {
 public:
  explicit PooledLease(Pool& pool) : c_(pool.take()) {}

  Dialect dialect() const override { return Dialect::postgres; }
  std::int64_t run(const SqlStatement& statement, const RowHandler& on_row = nullptr) override;
  using SqlConnection::run;
  void begin() override { c_->exec("BEGIN"); }
  void commit() override { c_->exec("COMMIT"); }
  void rollback() noexcept override;

  Connection& connection() { return *c_; }

 private:
  Pool::Lease c_;
};

}  // namespace orvane::server::pg
