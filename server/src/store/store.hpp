#pragma once
// The server's storage, behind one small interface so that another database
// can stand in for SQLite. Every method is safe to call from any thread.
// Documents (policies, provisioned settings, manifests, report bodies) are kept
// as compact JSON text, already validated by the caller.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "server/src/report_extract.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TenantId = std::int64_t;

struct TenantRow {
  TenantId id = 0;
  std::string name;
  std::string created_at;
  int active_tokens = 0;
  bool has_policy = false;
};

// What a valid (known, not revoked) install token grants.
struct TokenGrant {
  TenantId tenant = 0;
  std::string tenant_name;
  std::optional<std::string> policy;     // the tenant's policy document
  std::optional<std::string> provision;  // host settings provisioned for the tenant
  std::int64_t token_id = 0;             // the token's row, never its secret
};

// An install token as its lists show it (never its secret).
struct InstallRow {
  std::int64_t id = 0;
  std::string created_at;
  std::optional<std::string> last_used_at, revoked_at, created_by;
};

// An install revoked by id: when, and whether it was revoked before this call.
struct Revocation {
  std::string revoked_at;
  bool already = false;
};

// A device's latest policy fetch.
struct Contact {
  TenantId tenant = 0;
  std::string user, device, claimed_tenant, at;
  std::int64_t token_id = 0;  // the install token the fetch came with
};

struct Report {
  TenantId tenant = 0;
  std::string kind;  // "device-report", "alerts", "prompt-event"
  std::string client_id, received_at, user, device, app_version;
  std::string body;                      // a JSON object, without the install token
  std::optional<std::int64_t> token_id;  // the install token the report came with
  // For an alert: the action the tenant's policy gave its threat at receipt.
  std::string alert_action = "notify";
  // What the portal's tables take from the body, taken out once at receipt;
  // nullopt when the body is not a JSON object.
  std::optional<Extract> found = std::nullopt;
};

struct StoredReport {
  std::int64_t id = 0;
  std::string tenant, kind, client_id, received_at, user, device, body;
  std::optional<std::int64_t> token_id;
};

// A value a list is sorted by, as stored: text or a whole number.
using SortValue = std::variant<std::string, std::int64_t>;

// A device as the portal and the command line see it: its row in the device
// list (fleet_devices) and, in the list of every device, what the device API
// keeps of its latest contact and report.
struct Device {
  std::int64_t id = 0;
  std::string user, device;
  std::optional<std::string> client_id, platform, arch, os, os_version, app_version;
  std::string last_seen;
  std::optional<std::string> reported_at;
  std::optional<bool> patch_up_to_date;
  std::optional<std::int64_t> patch_pending;
  std::int64_t other_tools = 0, broad_extensions = 0;
  // The latest posture record (AI tools, browsers) and patch-status record, as
  // JSON; not in the portal's pages of the list.
  std::optional<std::string> posture, patches;
  SortValue sort_value;  // the value a page of the list was sorted by
  // Only in the list of every device.
  std::string tenant;
  std::optional<std::string> last_contact, last_report_at, last_report_kind;
};

struct ReleaseRow {
  std::string version, manifest, added_at;
};

class Store {
 public:
  virtual ~Store() = default;

  // Tenants. add_tenant fails when the name is taken.
  virtual TenantId add_tenant(const std::string& name, const std::string& now) = 0;
  virtual std::optional<TenantId> find_tenant(const std::string& name) = 0;
  virtual std::vector<TenantRow> tenants() = 0;

  // Install tokens, kept by hash only. `created_by`: the administrator who
  // made it in the portal.
  virtual std::int64_t add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                                   const std::optional<std::string>& created_by) = 0;
  // Marks an active token revoked; false when no active token has this hash.
  virtual bool revoke_install(const TokenHash& hash, const std::string& now) = 0;
  // The same by the id the lists show, of `tenant` only when given; nullopt
  // when there is no such install.
  virtual std::optional<Revocation> revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                                   const std::string& now) = 0;
  virtual std::optional<TokenGrant> grant(const TokenHash& hash) = 0;
  // Newest first: at most `limit`, with ids below `before_id` when given.
  virtual std::vector<InstallRow> installs(TenantId tenant, int limit,
                                           std::optional<std::int64_t> before_id) = 0;

  // A value that changes whenever another process has committed changes; lets
  // a cache notice the admin command line's writes.
  virtual std::int64_t change_counter() = 0;

  // Policies: one per tenant, and one for devices not yet enrolled (nullopt).
  virtual void set_policy(std::optional<TenantId> tenant, const std::string& policy) = 0;
  virtual std::optional<std::string> policy(std::optional<TenantId> tenant) = 0;
  virtual void set_provision(TenantId tenant, const std::string& settings) = 0;
  virtual std::optional<std::string> provision(TenantId tenant) = 0;

  // Devices and what they send.
  virtual void record_contacts(const std::vector<Contact>& contacts) = 0;
  virtual void add_report(const Report& report) = 0;
  virtual std::vector<Device> devices(std::optional<TenantId> tenant) = 0;
  virtual std::vector<StoredReport> reports(std::optional<TenantId> tenant, int limit) = 0;

  // Releases for the update endpoint. A version registered again replaces the
  // earlier manifest.
  virtual void add_release(const std::string& version, const std::string& manifest,
                           const std::string& now) = 0;
  virtual std::vector<ReleaseRow> releases() = 0;

  // Retention: deletes at most `batch` reports received before `cutoff` (an
  // ISO 8601 UTC time as utc_now() writes it); returns how many it deleted.
  virtual std::int64_t delete_reports_before(const std::string& cutoff, int batch) = 0;

  // Throws StoreError when the database does not answer.
  virtual void check_health() = 0;
};

}  // namespace orvane::server
