#pragma once
// Deletes reports older than the retention period, and the portal's sessions
// that can no longer be used: at start and then every `interval`, reports in
// small batches with a pause between them, so that requests never wait long
// behind the deletion. Every instance may run it; deleting what another
// instance already deleted is harmless.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/src/access_log.hpp"
#include "server/src/services/services.hpp"

namespace orvane::server {

struct RetentionOptions {
  int days = 400;  // 0 keeps reports forever
  std::chrono::milliseconds interval = std::chrono::hours(1);
  int batch = 500;
  std::chrono::milliseconds pause = std::chrono::milliseconds(20);
};

// What one pass deleted.
struct RetentionPass {
  std::int64_t reports = 0;
  std::int64_t sessions = 0;
};

class ReportRetention {
 public:
  // Starts the background thread. A pass that fails is logged to `log` (when
  // given) and tried again at the next interval.
  ReportRetention(Services& services, RetentionOptions options, AccessLog* log = nullptr);
  ~ReportRetention();
  ReportRetention(const ReportRetention&) = delete;
  ReportRetention& operator=(const ReportRetention&) = delete;

  // One pass now, on the caller's thread.
  RetentionPass run_once();

 private:
  void loop();
  bool wait(std::chrono::milliseconds how_long);  // false once stopping

  Services& services_;
  AccessLog* log_;
  const RetentionOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane::server
