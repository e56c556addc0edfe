#pragma once
// Turns PostgreSQL notifications into a change counter. Triggers on the tables
// that token grants and policies are read from send NOTIFY on one channel at
// every commit that touches them, from any instance or the command line; one
// connection per server LISTENs and bumps the counter, and the grant cache
// (which checks the counter every 250 ms) drops what it holds. A lost
// connection bumps the counter too, since notifications may have been missed.
#include <atomic>
#include <cstdint>
#include <thread>

#include "server/src/store/postgres/pg_connection.hpp"

namespace orvane::server::pg {

inline constexpr const char* kChangeChannel = "orvane_changes";

class ChangeListener {
 public:
  explicit ChangeListener(ConnectionSettings settings);
  ~ChangeListener();
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;

  std::int64_t counter() const { return counter_.load(); }

 private:
  void listen_loop();

  const ConnectionSettings settings_;
  std::atomic<std::int64_t> counter_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::server::pg
