#pragma once
// The portal's storage: administrators and sessions, policy versions, and the indexed device, alert
// and prompt data the screens query. Kept apart from Store (the device API's storage) so that each
// backend implements the two at its own pace. Every method is safe to call from any thread; lists
// are keyset-paginated by the caller's cursor.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/src/store/store.hpp"

namespace orvane::server {

// How an account's password was set. A one-time password (printed by the
// command line) signs in once; that session must set a chosen password
// before anything else.
enum class PasswordKind : std::int64_t { chosen = 0, one_time = 1, one_time_used = 2 };

struct AdminAccount {
  std::int64_t id = 0;
  std::string name;
  std::optional<TenantId> tenant;
  std::optional<std::string> tenant_name;
  std::string password_hash;
  std::string created_at;
  PasswordKind password_kind = PasswordKind::chosen;
};

// A live session and the administrator it belongs to.
struct AdminSession {
  std::int64_t admin_id = 0;
  std::string name;
  std::optional<TenantId> tenant;
  std::optional<std::string> tenant_name;
  // Signed in with a one-time password: only choosing a password is allowed.
  bool must_change_password = false;
};

struct TenantSummary {
  TenantId id = 0;
  std::string name;
  std::int64_t devices = 0;
  std::int64_t active_installs = 0;
};

struct PolicyVersion {
  std::int64_t version = 0;
  std::string policy;  // compact JSON
  std::string saved_at, saved_by;
  std::int64_t changes = 0;
};

// The policy in force: its version when it was saved as one.
struct CurrentPolicy {
  std::optional<std::int64_t> version;
  std::optional<std::string> policy;
  std::optional<std::string> saved_at, saved_by;
};

struct PolicyConflict {};

struct Keyset {
  SortValue value;
  std::int64_t id = 0;
};

enum class DeviceSort { last_seen, user, device, os, app_version, patch, tools, extensions };
enum class PatchFilter { any, up_to_date, pending, unknown };

// One fleet inventory entry: an AI tool, browser or extension (`item` its id,
// empty for the others) and how many of the tenant's devices have it.
struct InventoryEntry {
  std::string kind, name, item;
  std::int64_t devices = 0;
  std::int64_t broad_devices = 0;  // extensions: on how many it has broad access
};

// Devices that have one inventory entry.
struct InventoryKey {
  std::string kind, name, item;
};

struct DeviceQuery {
  DeviceSort sort = DeviceSort::last_seen;
  bool descending = true;
  std::string text;  // a part of the user or device name; empty: any
  std::optional<bool> stale;
  std::string stale_before;  // last seen before this time counts as stale
  PatchFilter patch = PatchFilter::any;
  std::string os;  // exactly this OS name; empty: any
  std::optional<InventoryKey> has;
  int limit = 50;
  std::optional<Keyset> after;
};

struct DevicePage {
  std::vector<Device> items;
  std::int64_t total = 0;
  bool more = false;
};

struct AlertRow {
  std::int64_t id = 0;
  std::string at;
  std::int64_t device_id = 0;
  std::string device, user;
  std::int64_t threat_id = 0;
  std::string category, risk_level, action, stage, tool;
  std::optional<std::string> content_hash;
};

struct AlertQuery {
  std::string from, to;  // inclusive bounds on the time; empty: open
  std::string level, action;
  std::optional<std::int64_t> threat, device;
  int limit = 50;
  std::optional<Keyset> after;  // value: the time of the last row seen
};

struct Overview {
  struct LevelCount {
    std::string day, level;
    std::int64_t count = 0;
  };
  struct PromptDay {
    std::string day;
    std::int64_t sent = 0, blocked = 0;
  };
  struct ThreatCount {
    std::int64_t threat_id = 0;
    std::string category;
    std::int64_t count = 0;
  };
  struct DeviceCount {
    std::int64_t device_id = 0;
    std::string device, user;
    std::int64_t count = 0;
  };
  std::vector<LevelCount> alerts;
  std::vector<PromptDay> prompts;
  std::vector<ThreatCount> top_threats;
  std::vector<DeviceCount> top_devices;
};

class AdminStore {
 public:
  virtual ~AdminStore() = default;

  // Administrators. add_admin fails (StoreError) when the name is taken.
  virtual std::int64_t add_admin(const std::string& name, std::optional<TenantId> tenant,
                                 const std::string& password_hash, const std::string& now,
                                 PasswordKind kind) = 0;
  virtual bool remove_admin(const std::string& name) = 0;
  // Replaces the hash and ends every session of the account.
  virtual bool set_admin_password(const std::string& name, const std::string& password_hash,
                                  PasswordKind kind) = 0;
  virtual std::vector<AdminAccount> admins() = 0;
  virtual std::optional<AdminAccount> find_admin(const std::string& name) = 0;
  // Marks the account's one-time password used; true for the one caller that
  // did so (a second sign-in with it, even a concurrent one, gets false).
  virtual bool use_one_time_password(std::int64_t admin_id) = 0;

  // Sessions, by the hash of their secret id. session() answers only for a
  // session used within `idle_seconds`, and marks it used.
  virtual void add_session(const TokenHash& hash, std::int64_t admin_id, std::int64_t now) = 0;
  virtual std::optional<AdminSession> session(const TokenHash& hash, std::int64_t now,
                                              std::int64_t idle_seconds) = 0;
  virtual void revoke_session(const TokenHash& hash) = 0;
  // Deletes the sessions that can no longer be used: revoked, or idle more
  // than `idle_seconds`. Returns how many.
  virtual std::int64_t delete_expired_sessions(std::int64_t now, std::int64_t idle_seconds) = 0;

  // Tenants as the portal lists them; one tenant when `only` is set.
  virtual std::vector<TenantSummary> tenant_summaries(std::optional<TenantId> only) = 0;
  virtual bool tenant_exists(TenantId tenant) = 0;

  // Policies. save_policy stores a new version and makes it the policy in
  // force, unless `base_version` is given and is not the current version.
  virtual CurrentPolicy current_policy(TenantId tenant) = 0;
  virtual std::variant<std::int64_t, PolicyConflict> save_policy(
      TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
      const std::string& saved_by, const std::string& now, std::int64_t changes) = 0;
  virtual std::vector<PolicyVersion> policy_versions(TenantId tenant, int limit,
                                                     std::optional<std::int64_t> before) = 0;
  virtual std::optional<PolicyVersion> policy_version(TenantId tenant, std::int64_t version) = 0;

  // The fleet inventory of one kind ("tool", "browser", "extension"): every
  // entry on at least one device, most devices first, at most `limit`.
  virtual std::vector<InventoryEntry> inventory(TenantId tenant, const std::string& kind,
                                                int limit) = 0;

  // Devices, alerts and the overview.
  virtual DevicePage devices(TenantId tenant, const DeviceQuery& query) = 0;
  virtual std::optional<Device> device(TenantId tenant, std::int64_t id) = 0;
  virtual std::vector<AlertRow> alerts(TenantId tenant, const AlertQuery& query) = 0;
  // Days from `first_day` on; the tops count from `top_since_day` on.
  virtual Overview overview(TenantId tenant, const std::string& first_day,
                            const std::string& top_since_day) = 0;
};

}  // namespace orvane::server
