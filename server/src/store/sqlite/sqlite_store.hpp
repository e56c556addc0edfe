#pragma once
// The SQLite backend: one database file, opened in WAL mode so that the admin
// command line can write while the server reads. One connection per store,
// guarded by a mutex; every statement is prepared once and bound with
// parameters.
#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/src/report_extract.hpp"
#include "server/src/store/sqlite/sqlite_statement.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

class SqliteStore final : public Store {
 public:
  // Opens (creating when missing) the database file and its schema, and brings
  // an older database up to date. A new directory is made 0700 and a new file
  // 0600 (SQLite gives its -wal and -shm files the database's mode); an
  // existing file readable by others is narrowed to 0600.
  explicit SqliteStore(const std::string& path);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  TenantId add_tenant(const std::string& name, const std::string& now) override;
  std::optional<TenantId> find_tenant(const std::string& name) override;
  std::vector<TenantRow> tenants() override;

  std::int64_t add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                           const std::optional<std::string>& created_by) override;
  bool revoke_install(const TokenHash& hash, const std::string& now) override;
  std::optional<Revocation> revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                           const std::string& now) override;
  std::optional<TokenGrant> grant(const TokenHash& hash) override;
  std::vector<InstallRow> installs(TenantId tenant, int limit,
                                   std::optional<std::int64_t> before_id) override;
  std::int64_t change_counter() override;

  void set_policy(std::optional<TenantId> tenant, const std::string& policy) override;
  std::optional<std::string> policy(std::optional<TenantId> tenant) override;
  void set_provision(TenantId tenant, const std::string& settings) override;
  std::optional<std::string> provision(TenantId tenant) override;

  void record_contacts(const std::vector<Contact>& contacts) override;
  void add_report(const Report& report) override;
  std::vector<Device> devices(std::optional<TenantId> tenant) override;
  std::vector<StoredReport> reports(std::optional<TenantId> tenant, int limit) override;

  void add_release(const std::string& version, const std::string& manifest,
                   const std::string& now) override;
  std::vector<ReleaseRow> releases() override;
  std::int64_t delete_reports_before(const std::string& cutoff, int batch) override;
  void check_health() override;

  // Copies the whole database to `path` in one read transaction, so the copy
  // is consistent even while the server writes (SQLite's online backup).
  void backup_to(const std::string& path);

  using Statement = SqliteStatement;

 private:
  // Statements written in the code, by their address.
  Statement& prepared(const char* sql);
  // Statements built for both engines, by their text.
  Statement& prepared(const std::string& sql);
  void exec(const char* sql);
  void migrate();
  void migrate_report_tokens();
  void backfill_portal_devices();
  // `inventory`: false while migrating a database older than the inventory,
  // whose own migration fills it afterwards.
  void extract_into_portal_tables(const Report& report, bool inventory = true);
  void update_inventory(TenantId tenant, std::int64_t device_id,
                        const std::vector<InventoryItem>& items);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, std::unique_ptr<Statement>> statements_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> built_statements_;
};

}  // namespace orvane::server
