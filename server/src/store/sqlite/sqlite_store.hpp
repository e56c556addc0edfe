#pragma once
// The SQLite backend: one database file, opened in WAL mode so that the admin
// command line can write while the server reads. Two connections, each
// guarded by a mutex: one for the device API, one for the portal, so that the
// portal reads while devices report (one for both in memory). Every statement is prepared once and
// bound with parameters.
#include <memory>
#include <string>

#include "server/src/report_extract.hpp"
#include "server/src/store/sql_store.hpp"
#include "server/src/store/sqlite/sqlite_connection.hpp"

namespace orvane::server {

class SqliteStore final : public SqlStore {
 public:
  // Opens (creating when missing) the database file and its schema, and brings
  // an older database up to date. A new directory is made 0700 and a new file
  // 0600 (SQLite gives its -wal and -shm files the database's mode); an
  // existing file readable by others is narrowed to 0600.
  explicit SqliteStore(const std::string& path);

  void record_contacts(const std::vector<Contact>& contacts) override;
  std::int64_t change_counter() override;

  // Copies the whole database to `path` in one read transaction, so the copy
  // is consistent even while the server writes (SQLite's online backup).
  void backup_to(const std::string& path);

 protected:
  std::unique_ptr<SqlConnection> connect(Caller caller) override;
  void update_inventory(SqlConnection& c, TenantId tenant, std::int64_t device_id,
                        const std::vector<InventoryItem>& items) override;

 private:
  void migrate();
  void migrate_report_tokens();
  // What the tables new at `version` start with.
  void fill_new_tables(int version);
  void backfill_portal_devices();

  SqliteConnection devices_;
  // Opened once the schema is up to date; none for an in-memory database.
  std::unique_ptr<SqliteConnection> portal_;
};

}  // namespace orvane::server
