#include "server/src/store/cached_store.hpp"

namespace orvane::server {
namespace {

// Unknown tokens are cached too (a fleet of unenrolled or revoked devices
// polls as often as the rest), but the cache never grows without bound.
constexpr std::size_t kMaxCachedGrants = 100000;

}  // namespace

CachedStore::CachedStore(Store& inner, std::chrono::milliseconds max_staleness)
    : inner_(inner), max_staleness_(max_staleness) {}

void CachedStore::invalidate() {
  grants_.clear();
  default_policy_.reset();
  ++generation_;
}

// Called without the mutex: asking the backend may wait behind its writes (a
// contact flush), and the policy fetches of every other thread must not wait
// with it. One thread asks at a time; the others go on with what is cached.
void CachedStore::check_for_outside_changes() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (checking_ || now - checked_ < max_staleness_) return;
    checking_ = true;
    checked_ = now;
  }
  std::int64_t counter = 0;
  try {
    counter = inner_.change_counter();
  } catch (...) {
    std::lock_guard lock(mutex_);
    checking_ = false;
    throw;
  }
  std::lock_guard lock(mutex_);
  checking_ = false;
  if (counter != seen_counter_) {
    seen_counter_ = counter;
    invalidate();
  }
}

std::optional<TokenGrant> CachedStore::grant(const TokenHash& hash) {
  check_for_outside_changes();
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (auto it = grants_.find(hash); it != grants_.end()) return it->second;
    generation = generation_;
  }
  auto fresh = inner_.grant(hash);
  std::lock_guard lock(mutex_);
  // A write in between may have changed what this token grants: keep it only
  // when nothing was invalidated meanwhile.
  if (generation == generation_) {
    if (grants_.size() >= kMaxCachedGrants) grants_.clear();
    grants_.emplace(hash, fresh);
  }
  return fresh;
}

std::optional<std::string> CachedStore::policy(std::optional<TenantId> tenant) {
  if (tenant) return inner_.policy(tenant);
  check_for_outside_changes();
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (default_policy_) return *default_policy_;
    generation = generation_;
  }
  auto fresh = inner_.policy(std::nullopt);
  std::lock_guard lock(mutex_);
  if (generation == generation_) default_policy_ = fresh;
  return fresh;
}

// Writes go to the backend first, then drop what they may have changed.
TenantId CachedStore::add_tenant(const std::string& name, const std::string& now) {
  const auto id = inner_.add_tenant(name, now);
  std::lock_guard lock(mutex_);
  invalidate();
  return id;
}

std::int64_t CachedStore::add_install(TenantId tenant, const TokenHash& hash,
                                      const std::string& now,
                                      const std::optional<std::string>& created_by) {
  const auto id = inner_.add_install(tenant, hash, now, created_by);
  std::lock_guard lock(mutex_);
  invalidate();
  return id;
}

bool CachedStore::revoke_install(const TokenHash& hash, const std::string& now) {
  const bool revoked = inner_.revoke_install(hash, now);
  std::lock_guard lock(mutex_);
  invalidate();
  return revoked;
}

std::optional<Revocation> CachedStore::revoke_install(std::optional<TenantId> tenant,
                                                      std::int64_t id, const std::string& now) {
  auto revoked = inner_.revoke_install(tenant, id, now);
  std::lock_guard lock(mutex_);
  invalidate();
  return revoked;
}

void CachedStore::set_policy(std::optional<TenantId> tenant, const std::string& policy) {
  inner_.set_policy(tenant, policy);
  std::lock_guard lock(mutex_);
  invalidate();
}

std::variant<std::int64_t, PolicyConflict> CachedStore::save_policy(
    TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
    const std::string& saved_by, const std::string& now, std::int64_t changes) {
  auto saved = inner_.save_policy(tenant, policy, base, saved_by, now, changes);
  std::lock_guard lock(mutex_);
  invalidate();
  return saved;
}

void CachedStore::set_provision(TenantId tenant, const std::string& settings) {
  inner_.set_provision(tenant, settings);
  std::lock_guard lock(mutex_);
  invalidate();
}

}  // namespace orvane::server
