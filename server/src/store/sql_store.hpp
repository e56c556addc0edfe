#pragma once
// The storage both engines share: every query written once, for either
// dialect, on a connection the engine lends (SqlConnection). An engine adds
// what truly differs: its connections, how a second of contacts is written,
// how a device's inventory is updated and how other writers are noticed.
#include <memory>

#include "server/src/store/sql_connection.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

class SqlStore : public Store {
 public:
  TenantId add_tenant(const std::string& name, const std::string& now) override;
  std::optional<TenantId> find_tenant(const std::string& name) override;
  bool tenant_exists(TenantId tenant) override;
  std::vector<TenantRow> tenants() override;
  std::vector<TenantSummary> tenant_summaries(std::optional<TenantId> only) override;
  void set_provision(TenantId tenant, const std::string& settings) override;
  std::optional<std::string> provision(TenantId tenant) override;

  std::int64_t add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                           const std::optional<std::string>& created_by) override;
  bool revoke_install(const TokenHash& hash, const std::string& now) override;
  std::optional<Revocation> revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                           const std::string& now) override;
  std::optional<TokenGrant> grant(const TokenHash& hash) override;
  std::vector<InstallRow> installs(TenantId tenant, int limit,
                                   std::optional<std::int64_t> before_id) override;

  void set_policy(std::optional<TenantId> tenant, const std::string& policy) override;
  std::optional<std::string> policy(std::optional<TenantId> tenant) override;
  CurrentPolicy current_policy(TenantId tenant) override;
  std::variant<std::int64_t, PolicyConflict> save_policy(
      TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
      const std::string& saved_by, const std::string& now, std::int64_t changes) override;
  std::vector<PolicyVersion> policy_versions(TenantId tenant, int limit,
                                             std::optional<std::int64_t> before) override;
  std::optional<PolicyVersion> policy_version(TenantId tenant, std::int64_t version) override;

  std::vector<Device> devices(std::optional<TenantId> tenant) override;
  DevicePage devices(TenantId tenant, const DeviceQuery& query) override;
  std::optional<Device> device(TenantId tenant, std::int64_t id) override;
  std::vector<InventoryEntry> inventory(TenantId tenant, const std::string& kind,
                                        int limit) override;

  void add_report(const Report& report) override;
  std::vector<StoredReport> reports(std::optional<TenantId> tenant, int limit) override;
  std::int64_t delete_reports_before(const std::string& cutoff, int batch) override;
  std::vector<AlertRow> alerts(TenantId tenant, const AlertQuery& query) override;
  Overview overview(TenantId tenant, const std::string& first_day,
                    const std::string& top_since_day) override;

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
  std::optional<AdminSession> session(const TokenHash& hash, std::int64_t now,
                                      std::int64_t idle_seconds) override;
  void revoke_session(const TokenHash& hash) override;
  std::int64_t delete_expired_sessions(std::int64_t now, std::int64_t idle_seconds) override;

  void add_release(const std::string& version, const std::string& manifest,
                   const std::string& now) override;
  std::vector<ReleaseRow> releases() override;

  void check_health() override;

 protected:
  // Who asks: SQLite keeps a connection for the device API's writes and one
  // for the portal, so that the portal reads while devices report.
  enum class Caller { device_api, portal };
  virtual std::unique_ptr<SqlConnection> connect(Caller caller) = 0;

  // Inside the caller's transaction: the report's device, posture, patch
  // state, alert or prompt event into the tables the portal queries, and,
  // when `with_inventory`, the device's inventory.
  void extract_into_portal_tables(SqlConnection& c, const Report& report,
                                  bool with_inventory = true);
  // Inside the caller's transaction: the device's items become `items`, and
  // the counts follow.
  virtual void update_inventory(SqlConnection& c, TenantId tenant, std::int64_t device_id,
                                const std::vector<InventoryItem>& items) = 0;

 private:
  CurrentPolicy current_policy(SqlConnection& c, TenantId tenant);
};

}  // namespace orvane::server
