#include "server/src/admin/sign_in_throttle.hpp"

#include <algorithm>
#include <functional>
#include <string>

namespace orvane::server {

std::uint64_t SignInThrottle::key(std::string_view peer, std::string_view name) {
  std::string both;
  both.reserve(peer.size() + name.size() + 1);
  both.append(peer).push_back('\0');
  both.append(name);
  return std::hash<std::string>{}(both);
}

std::int64_t SignInThrottle::wait_seconds(std::string_view peer, std::string_view name,
                                          std::int64_t now) {
  std::lock_guard lock(mutex_);
  const auto it = pairs_.find(key(peer, name));
  if (it == pairs_.end()) return 0;
  return std::max<std::int64_t>(0, it->second.not_before - now);
}

void SignInThrottle::failed(std::string_view peer, std::string_view name, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (pairs_.size() >= options_.max_pairs) make_room(now);
  auto& f = pairs_[key(peer, name)];
  if (f.count > 0 && now - f.last > options_.forget_after) f = {};
  ++f.count;
  f.last = now;
  const int over = f.count - options_.free_failures;
  if (over >= 0) {
    const auto doublings = std::min(over, 30);
    f.not_before = now + std::min(options_.max_delay, options_.first_delay << doublings);
  }
}

void SignInThrottle::succeeded(std::string_view peer, std::string_view name) {
  std::lock_guard lock(mutex_);
  pairs_.erase(key(peer, name));
}

// Forgotten pairs go first; past that, a flood of distinct pairs must not
// grow memory, so the map starts over (each pair then gets its free attempts
// again, still behind the per-address rate limit).
void SignInThrottle::make_room(std::int64_t now) {
  std::erase_if(pairs_,
                [&](const auto& entry) { return now - entry.second.last > options_.forget_after; });
  if (pairs_.size() >= options_.max_pairs) pairs_.clear();
}

}  // namespace orvane::server
