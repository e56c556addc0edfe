/*
 * Declares the portal's store as one SQLite handle, a mutex and a cache of prepared statements.
 * Threads may share an instance, but their calls run one after another, since each holds the mutex
 * from its first statement to its last. Results are returned as copies and stay valid after the
 * lock is released.
 */
#pragma once
// The portal's storage in the server's SQLite database, on a connection of its
// own (WAL mode lets the portal read while devices report). SqliteStore
// creates and migrates the schema; open this after it.
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/src/store/admin_store.hpp"
#include "server/src/store/sqlite/sqlite_statement.hpp"

namespace orvane::server {

class SqliteAdminStore final : public AdminStore {
 public:
  // Throws StoreError when the database cannot be opened.
  explicit SqliteAdminStore(const std::string& path);
  ~SqliteAdminStore() override;
  // A copy would close the same handle a second time.
  SqliteAdminStore(const SqliteAdminStore&) = delete;
  SqliteAdminStore& operator=(const SqliteAdminStore&) = delete;

  // Returns the new administrator's id; throws StoreError when the name is taken.
  std::int64_t add_admin(const std::string& name, std::optional<TenantId> tenant,
                         const std::string& password_hash, const std::string& now,
                         PasswordKind kind) override;
  bool remove_admin(const std::string& name) override;
  bool set_admin_password(const std::string& name, const std::string& password_hash,
                          PasswordKind kind) override;
  std::vector<AdminAccount> admins() override;
  std::optional<AdminAccount> find_admin(const std::string& name) override;
  bool use_one_time_password(std::int64_t admin_id) override;

  void add_session(const TokenHash& hash, std::int64_t admin_id, std::int64_t now) override;
  // Not a pure read: it may also renew the session's last use.
  std::optional<AdminSession> session(const TokenHash& hash, std::int64_t now,
                                      std::int64_t idle_seconds) override;
  void revoke_session(const TokenHash& hash) override;
  std::int64_t delete_expired_sessions(std::int64_t now, std::int64_t idle_seconds) override;

  std::vector<TenantSummary> tenant_summaries(std::optional<TenantId> only) override;
  bool tenant_exists(TenantId tenant) override;

  CurrentPolicy current_policy(TenantId tenant) override;
  // Returns the new version, or PolicyConflict when `base` is given and is no longer the latest.
  std::variant<std::int64_t, PolicyConflict> save_policy(
      TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
      const std::string& saved_by, const std::string& now, std::int64_t changes) override;
  std::vector<PolicyVersion> policy_versions(TenantId tenant, int limit,
                                             std::optional<std::int64_t> before) override;
  std::optional<PolicyVersion> policy_version(TenantId tenant, std::int64_t version) override;

  DevicePage devices(TenantId tenant, const DeviceQuery& query) override;
  std::vector<InventoryEntry> inventory(TenantId tenant, const std::string& kind,
                                        int limit) override;
  std::optional<Device> device(TenantId tenant, std::int64_t id) override;
  std::vector<AlertRow> alerts(TenantId tenant, const AlertQuery& query) override;
  Overview overview(TenantId tenant, const std::string& first_day,
                    const std::string& top_since_day) override;

 private:
  // Call with mutex_ held. Each distinct text stays cached until the store is destroyed, so values
  // belong in parameters: written into the text, each would add another statement.
  SqliteStatement& prepared(const std::string& sql);
  CurrentPolicy current_policy_locked(TenantId tenant);

  // Guards db_ and statements_, and with them the change count and last rowid that SQLite keeps
  // per connection.
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  // The destructor clears this itself, because members are destroyed only after its body, when db_
  // is already closed.
  std::map<std::string, std::unique_ptr<SqliteStatement>> statements_;
};

}  // namespace orvane::server
