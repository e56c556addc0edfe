/*
 * Wraps another Store and answers two questions from memory: what a token grants and what the
 * default policy is. Such a lookup first lets check_for_outside_changes run, then looks in the
 * cache under the mutex, and on a miss reads the backend without the mutex and keeps the answer
 * only if generation_ has not moved. Changes to tenants, installs, policies and provisioning reach
 * the backend first and then empty both caches. The remaining calls go straight to the backend and
 * leave the caches as they are.
 */
#pragma once
// A Store that keeps token grants in memory, so that the policy fetches of a
// whole fleet do not each cost a database read. Writes through this store
// drop the cache at once; writes by other processes (the admin command line)
// are noticed through the backend's change counter, checked at most every
// `max_staleness`, which bounds how long a revoked token keeps working.
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "server/src/store/store.hpp"

namespace orvane::server {

class CachedStore final : public Store {
 public:
  // Keeps a reference to `inner` without owning it, so the inner store must outlive this one.
  CachedStore(Store& inner, std::chrono::milliseconds max_staleness);

  // Two threads that miss on the same hash may both ask the backend; emplace then keeps the entry
  // that came first, and each caller returns the answer it read itself.
  std::optional<TokenGrant> grant(const TokenHash& hash) override;
  // Drops what is cached, after another writer (the portal) changed tokens or policies.
  void forget() {
    std::lock_guard lock(mutex_);
    // Raises the generation as well, so a lookup that is reading the backend at this moment does
    // not put its older answer back into the emptied cache.
    invalidate();
  }
  std::int64_t change_counter() override { return inner_.change_counter(); }

  // Tenants.
  TenantId add_tenant(const std::string& name, const std::string& now) override;
  std::optional<TenantId> find_tenant(const std::string& name) override {
    return inner_.find_tenant(name);
  }
  bool tenant_exists(TenantId tenant) override { return inner_.tenant_exists(tenant); }
  std::vector<TenantRow> tenants() override { return inner_.tenants(); }
  std::vector<TenantSummary> tenant_summaries(std::optional<TenantId> only) override {
    return inner_.tenant_summaries(only);
  }
  void set_provision(TenantId tenant, const std::string& settings) override;
  std::optional<std::string> provision(TenantId tenant) override {
    return inner_.provision(tenant);
  }

  // Install tokens.
  std::int64_t add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                           const std::optional<std::string>& created_by) override;
  // The cache is dropped even when this returns false. When the backend throws, the exception
  // leaves before the invalidation and the cache stays.
  bool revoke_install(const TokenHash& hash, const std::string& now) override;
  std::optional<Revocation> revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                           const std::string& now) override;
  std::vector<InstallRow> installs(TenantId tenant, int limit,
                                   std::optional<std::int64_t> before_id) override {
    return inner_.installs(tenant, limit, before_id);
  }

  // Policies.
  void set_policy(std::optional<TenantId> tenant, const std::string& policy) override;
  // Only the default policy (nullopt) is cached; a tenant's own is read from the backend at each
  // call.
  std::optional<std::string> policy(std::optional<TenantId> tenant) override;
  CurrentPolicy current_policy(TenantId tenant) override { return inner_.current_policy(tenant); }
  std::variant<std::int64_t, PolicyConflict> save_policy(
      TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
      const std::string& saved_by, const std::string& now, std::int64_t changes) override;
  std::vector<PolicyVersion> policy_versions(TenantId tenant, int limit,
                                             std::optional<std::int64_t> before) override {
    return inner_.policy_versions(tenant, limit, before);
  }
  std::optional<PolicyVersion> policy_version(TenantId tenant, std::int64_t version) override {
    return inner_.policy_version(tenant, version);
  }

  // Devices, inventory, reports and alerts.
  void record_contacts(const std::vector<Contact>& contacts) override {
    inner_.record_contacts(contacts);
  }
  std::vector<Device> devices(std::optional<TenantId> tenant) override {
    return inner_.devices(tenant);
  }
  DevicePage devices(TenantId tenant, const DeviceQuery& query) override {
    return inner_.devices(tenant, query);
  }
  std::optional<Device> device(TenantId tenant, std::int64_t id) override {
    return inner_.device(tenant, id);
  }
  std::vector<InventoryEntry> inventory(TenantId tenant, const std::string& kind,
                                        int limit) override {
    return inner_.inventory(tenant, kind, limit);
  }
  void add_report(const Report& report) override { inner_.add_report(report); }
  std::vector<StoredReport> reports(std::optional<TenantId> tenant, int limit) override {
    return inner_.reports(tenant, limit);
  }
  std::int64_t delete_reports_before(const std::string& cutoff, int batch) override {
    return inner_.delete_reports_before(cutoff, batch);
  }
  std::vector<AlertRow> alerts(TenantId tenant, const AlertQuery& query) override {
    return inner_.alerts(tenant, query);
  }
  Overview overview(TenantId tenant, const std::string& first_day,
                    const std::string& top_since_day) override {
    return inner_.overview(tenant, first_day, top_since_day);
  }

  // Administrators and sessions.
  std::int64_t add_admin(const std::string& name, std::optional<TenantId> tenant,
                         const std::string& password_hash, const std::string& now,
                         PasswordKind kind) override {
    return inner_.add_admin(name, tenant, password_hash, now, kind);
  }
  bool remove_admin(const std::string& name) override { return inner_.remove_admin(name); }
  bool set_admin_password(const std::string& name, const std::string& password_hash,
                          PasswordKind kind) override {
    return inner_.set_admin_password(name, password_hash, kind);
  }
  std::vector<AdminAccount> admins() override { return inner_.admins(); }
  std::optional<AdminAccount> find_admin(const std::string& name) override {
    return inner_.find_admin(name);
  }
  bool use_one_time_password(std::int64_t admin_id) override {
    return inner_.use_one_time_password(admin_id);
  }
  void add_session(const TokenHash& hash, std::int64_t admin_id, std::int64_t now) override {
    inner_.add_session(hash, admin_id, now);
  }
  std::optional<AdminSession> session(const TokenHash& hash, std::int64_t now,
                                      std::int64_t idle_seconds) override {
    return inner_.session(hash, now, idle_seconds);
  }
  void revoke_session(const TokenHash& hash) override { inner_.revoke_session(hash); }
  std::int64_t delete_expired_sessions(std::int64_t now, std::int64_t idle_seconds) override {
    return inner_.delete_expired_sessions(now, idle_seconds);
  }

  // Releases.
  void add_release(const std::string& version, const std::string& manifest,
                   const std::string& now) override {
    inner_.add_release(version, manifest, now);
  }
  std::vector<ReleaseRow> releases() override { return inner_.releases(); }

  void check_health() override { inner_.check_health(); }

 private:
  // Takes the first sizeof(size_t) bytes of the hash as the bucket value, so TokenHash must be at
  // least that long. Tokens that share those bytes only share a bucket; the map still compares
  // whole keys.
  struct HashKey {
    std::size_t operator()(const TokenHash& h) const {
      std::size_t v;
      std::memcpy(&v, h.data(), sizeof v);  // the hash is already uniform
      return v;
    }
  };
  // Returns at once while another thread is asking or the last check is too recent. With a
  // staleness of 1000 ms and a check at 0, lookups at 400 and 900 use the cache and one at 1000
  // asks again. If the backend throws, so does the lookup that asked.
  void check_for_outside_changes();
  // The caller must hold mutex_; locking it here would deadlock, as std::mutex is not recursive.
  void invalidate();

  Store& inner_;
  const std::chrono::milliseconds max_staleness_;
  // Guards the fields below. It is not held during a call to inner_, so a slow backend does not
  // block lookups that hit the cache.
  std::mutex mutex_;
  // When the last check began, not when it ended: it is set before the backend is asked, so a
  // failed check also waits out the interval.
  std::chrono::steady_clock::time_point checked_{};
  // True while one thread asks for the counter. It must be reset on failure too, or no later check
  // would run.
  bool checking_ = false;
  // With -1 at the start, a first counter of any other value counts as a change and empties the
  // caches.
  std::int64_t seen_counter_ = -1;
  // Detects an invalidation during a backend read: a lookup notes 7, a revocation makes it 8, and
  // the lookup returns its answer without storing it.
  std::uint64_t generation_ = 0;
  std::unordered_map<TokenHash, std::optional<TokenGrant>, HashKey> grants_;
  // The outer optional tells whether an answer is cached, the inner one whether the backend has a
  // default policy; "none" is thus remembered as well.
  std::optional<std::optional<std::string>> default_policy_;
};

}  // namespace orvane::server
