#include "server/src/retention.hpp"

#include "server/src/timestamp.hpp"

namespace orvane::server {

ReportRetention::ReportRetention(Store& store, RetentionOptions options)
    : store_(store), options_(options) {
  thread_ = std::thread([this] { loop(); });
}

ReportRetention::~ReportRetention() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ReportRetention::wait(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, how_long, [this] { return stopping_; });
}

RetentionPass ReportRetention::run_once() {
  RetentionPass pass;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  pass.sessions = store_.delete_expired_sessions(now_ms / 1000, options_.session_idle_seconds);
  if (options_.days <= 0) return pass;
  const auto cutoff = utc_time(now_ms - std::int64_t{options_.days} * 24 * 3600 * 1000);
  for (;;) {
    const auto deleted = store_.delete_reports_before(cutoff, options_.batch);
    pass.reports += deleted;
    if (deleted < options_.batch) return pass;
    if (!wait(options_.pause)) return pass;
  }
}

void ReportRetention::loop() {
  do {
    try {
      run_once();
    } catch (const std::exception&) {
      // The database is away; the next pass tries again.
    }
  } while (wait(options_.interval));
}

}  // namespace orvane::server
