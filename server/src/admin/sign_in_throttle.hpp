#pragma once
// Failed sign-ins slow down the pair that fails, (client address, name given),
// with delays that double after a few free attempts: a guesser is held back,
// while the account's owner, from another address, signs in as usual. Names
// that exist and names that do not are counted alike, so the answers tell
// nothing about which exist. Kept in memory and bounded. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace orvane::server {

struct SignInThrottleOptions {
  int free_failures = 3;             // failures before the first delay
  std::int64_t first_delay = 5;      // seconds; doubles with each further failure
  std::int64_t max_delay = 900;      // seconds
  std::int64_t forget_after = 3600;  // seconds without a failure: the count starts again
  std::size_t max_pairs = 100000;
};

class SignInThrottle {
 public:
  explicit SignInThrottle(SignInThrottleOptions options = {}) : options_(options) {}

  // Seconds before the pair may try again; 0 when it may now.
  std::int64_t wait_seconds(std::string_view peer, std::string_view name, std::int64_t now);
  void failed(std::string_view peer, std::string_view name, std::int64_t now);
  void succeeded(std::string_view peer, std::string_view name);

 private:
  struct Failures {
    int count = 0;
    std::int64_t last = 0;        // time of the last failure
    std::int64_t not_before = 0;  // no attempt before this time
  };
  static std::uint64_t key(std::string_view peer, std::string_view name);
  void make_room(std::int64_t now);

  const SignInThrottleOptions options_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Failures> pairs_;
};

}  // namespace orvane::server
