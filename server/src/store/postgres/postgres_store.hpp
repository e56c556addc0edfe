#pragma once
// The PostgreSQL backend, for several server instances on one database: a
// small pool of connections per instance, the schema brought up to date at
// start, and a change counter fed by LISTEN/NOTIFY so that every instance's
// cache learns of another's writes within its check interval. Sessions are
// read from the database on every call, so a session started, revoked or
// expired on one instance is the same on all.
#include <memory>

#include "server/src/report_extract.hpp"
#include "server/src/store/postgres/change_listener.hpp"
#include "server/src/store/postgres/pg_connection.hpp"
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

class PostgresStore final : public SqlStore {
 public:
  // Connects, applies missing migrations and starts listening for changes.
  // Throws StoreError (with the password masked) when the database cannot be
  // reached.
  explicit PostgresStore(pg::ConnectionSettings settings, std::size_t pool_size = 8,
                         bool listen_for_changes = true);

  void record_contacts(const std::vector<Contact>& contacts) override;
  std::int64_t change_counter() override;

 protected:
  std::unique_ptr<SqlConnection> connect(Caller caller) override;
  void update_inventory(SqlConnection& c, TenantId tenant, std::int64_t device_id,
                        const std::vector<InventoryItem>& items) override;

 private:
  pg::Pool pool_;
  std::unique_ptr<pg::ChangeListener> listener_;
};

}  // namespace orvane::server
