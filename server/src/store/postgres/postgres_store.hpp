#pragma once
// The PostgreSQL backend, for several server instances on one database: a
// small pool of connections per instance, the schema brought up to date at
// start, and a change counter fed by LISTEN/NOTIFY so that every instance's
// cache learns of another's writes within its check interval.
#include <memory>

#include "server/src/report_extract.hpp"
#include "server/src/store/postgres/change_listener.hpp"
#include "server/src/store/postgres/pg_connection.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

class PostgresStore final : public Store {
 public:
  // Connects, applies missing migrations and starts listening for changes.
  // Throws StoreError (with the password masked) when the database cannot be
  // reached.
  explicit PostgresStore(pg::ConnectionSettings settings, std::size_t pool_size = 8,
                         bool listen_for_changes = true);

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

  pg::Pool& pool() { return pool_; }

 private:
  void extract_into_portal_tables(pg::Connection& c, const Report& r);
  void update_inventory(pg::Connection& c, TenantId tenant, std::int64_t device_id,
                        const std::vector<InventoryItem>& items);

  pg::Pool pool_;
  std::unique_ptr<pg::ChangeListener> listener_;
};

}  // namespace orvane::server
