/*
 * Limits requests with buckets that are refilled lazily: no timer runs, and a bucket's level is
 * brought up to date when its key is next used. Both public methods read the clock, then take the
 * mutex, then go through refilled, which relies on that lock and returns a reference into the
 * shared map.
 */
#include "server/src/rate_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::server {
namespace {

// Keys are token ids, bounded by the tokens an administrator created; full
// buckets carry no state worth keeping when the map grows past this.
constexpr std::size_t kMaxBuckets = 100000;

}  // namespace

RateLimiter::RateLimiter(RateLimit limit, Clock clock) : limit_(limit), clock_(std::move(clock)) {}

RateLimiter::Bucket& RateLimiter::refilled(std::int64_t key,
                                           std::chrono::steady_clock::time_point now) {
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{limit_.burst, now});
  auto& bucket = it->second;
  if (!fresh) {
    const std::chrono::duration<double> elapsed = now - bucket.at;
    // The clock is read before the lock, so another thread may have stored a later time; the clamp
    // keeps that from draining tokens.
    bucket.tokens =
        std::min(limit_.burst, bucket.tokens + std::max(0.0, elapsed.count()) * limit_.per_second);
    bucket.at = now;
  }
  return bucket;
}

bool RateLimiter::allow(std::int64_t key) {
  if (limit_.per_second <= 0) return true;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  // Dropping a full bucket loses nothing, since a new one starts full.
  if (buckets_.size() >= kMaxBuckets) {
    std::erase_if(buckets_, [&](const auto& entry) {
      const std::chrono::duration<double> elapsed = now - entry.second.at;
      return entry.second.tokens + elapsed.count() * limit_.per_second >= limit_.burst;
    });
  }
  auto& bucket = refilled(key, now);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

int RateLimiter::retry_after_seconds(std::int64_t key) {
  if (limit_.per_second <= 0) return 1;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto& bucket = refilled(key, now);
  // With 0.25 tokens at 0.5 per second, 0.75 / 0.5 = 1.5, answered as 2.
  const double wait = (1 - bucket.tokens) / limit_.per_second;
  return std::max(1, static_cast<int>(std::ceil(wait)));
}

}  // namespace orvane::server
