#pragma once
// Deletes reports older than the retention period: at start and then every
// `interval`, in small batches with a pause between them, so that requests
// never wait long behind the deletion. Every instance may run it; deleting
// what another instance already deleted is harmless.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/src/store/store.hpp"

namespace orvane::server {

struct RetentionOptions {
  int days = 400;  // 0 keeps reports forever
  std::chrono::milliseconds interval = std::chrono::hours(1);
  int batch = 500;
  std::chrono::milliseconds pause = std::chrono::milliseconds(20);
};

class ReportRetention {
 public:
  // Starts the background thread (none when days is 0).
  ReportRetention(Store& store, RetentionOptions options);
  ~ReportRetention();
  ReportRetention(const ReportRetention&) = delete;
  ReportRetention& operator=(const ReportRetention&) = delete;

  // One pass now, on the caller's thread: returns how many reports it deleted.
  std::int64_t run_once();

 private:
  void loop();
  bool wait(std::chrono::milliseconds how_long);  // false once stopping

  Store& store_;
  const RetentionOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane::server
