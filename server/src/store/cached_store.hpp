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
  CachedStore(Store& inner, std::chrono::milliseconds max_staleness);

  std::optional<TokenGrant> grant(const TokenHash& hash) override;
  // Drops what is cached, after another writer (the portal) changed tokens or policies.
  void forget() { invalidate(); }
  std::int64_t change_counter() override { return inner_.change_counter(); }

  TenantId add_tenant(const std::string& name, const std::string& now) override;
  std::optional<TenantId> find_tenant(const std::string& name) override {
    return inner_.find_tenant(name);
  }
  std::vector<TenantRow> tenants() override { return inner_.tenants(); }
  std::int64_t add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                           const std::optional<std::string>& created_by) override;
  bool revoke_install(const TokenHash& hash, const std::string& now) override;
  std::optional<Revocation> revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                           const std::string& now) override;
  std::vector<InstallRow> installs(TenantId tenant, int limit,
                                   std::optional<std::int64_t> before_id) override {
    return inner_.installs(tenant, limit, before_id);
  }
  void set_policy(std::optional<TenantId> tenant, const std::string& policy) override;
  std::optional<std::string> policy(std::optional<TenantId> tenant) override;
  void set_provision(TenantId tenant, const std::string& settings) override;
  std::optional<std::string> provision(TenantId tenant) override {
    return inner_.provision(tenant);
  }
  void record_contacts(const std::vector<Contact>& contacts) override {
    inner_.record_contacts(contacts);
  }
  void add_report(const Report& report) override { inner_.add_report(report); }
  std::vector<Device> devices(std::optional<TenantId> tenant) override {
    return inner_.devices(tenant);
  }
  std::vector<StoredReport> reports(std::optional<TenantId> tenant, int limit) override {
    return inner_.reports(tenant, limit);
  }
  void add_release(const std::string& version, const std::string& manifest,
                   const std::string& now) override {
    inner_.add_release(version, manifest, now);
  }
  std::vector<ReleaseRow> releases() override { return inner_.releases(); }
  std::int64_t delete_reports_before(const std::string& cutoff, int batch) override {
    return inner_.delete_reports_before(cutoff, batch);
  }
  void check_health() override { inner_.check_health(); }

 private:
  struct HashKey {
    std::size_t operator()(const TokenHash& h) const {
      std::size_t v;
      std::memcpy(&v, h.data(), sizeof v);  // the hash is already uniform
      return v;
    }
  };
  void check_for_outside_changes();
  void invalidate();

  Store& inner_;
  const std::chrono::milliseconds max_staleness_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point checked_{};
  bool checking_ = false;
  std::int64_t seen_counter_ = -1;
  std::uint64_t generation_ = 0;
  std::unordered_map<TokenHash, std::optional<TokenGrant>, HashKey> grants_;
  std::optional<std::optional<std::string>> default_policy_;
};

}  // namespace orvane::server
