#pragma once
// A token bucket per key (an install token's id): each key may spend `burst`
// requests at once and then `per_second` more every second. Thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace orvane::server {

struct RateLimit {
  double per_second = 100;  // sustained; 0 turns the limit off
  double burst = 1000;
};

class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RateLimiter(RateLimit limit, Clock clock = std::chrono::steady_clock::now);

  // Takes one request from the key's bucket; false when it is empty.
  bool allow(std::int64_t key);

  // Whole seconds until the key's bucket holds a request again (at least 1).
  int retry_after_seconds(std::int64_t key);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point at;
  };
  Bucket& refilled(std::int64_t key, std::chrono::steady_clock::time_point now);

  RateLimit limit_;
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::int64_t, Bucket> buckets_;
};

}  // namespace orvane::server
