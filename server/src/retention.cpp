/*
 * Runs a background thread that makes a deletion pass at start and another after each interval. A
 * pass ends unusable sessions first, then deletes old reports batch by batch. Both the pause
 * between batches and the interval go through wait(), so the stop flag set by the destructor cuts
 * either short.
 */
#include "server/src/retention.hpp"

#include "server/src/timestamp.hpp"

namespace orvane::server {

ReportRetention::ReportRetention(Services& services, RetentionOptions options, AccessLog* log)
    : services_(services), log_(log), options_(options) {
  thread_ = std::thread([this] { loop(); });
}

ReportRetention::~ReportRetention() {
  {
    // Setting the flag under the mutex keeps wait() from testing it, missing the notification and
    // then sleeping its full time.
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
  pass.sessions = services_.accounts.end_expired_sessions();
  if (options_.days <= 0) return pass;
  const auto cutoff = utc_time(now_ms - std::int64_t{options_.days} * 24 * 3600 * 1000);
  for (;;) {
    const auto deleted = services_.reports.delete_before(cutoff, options_.batch);
    pass.reports += deleted;
    // A batch that is not full means nothing old is left: 1200 old reports at batch 500 go as 500,
    // 500 and 200, then the pass ends.
    if (deleted < options_.batch) return pass;
    if (!wait(options_.pause)) return pass;
  }
}

void ReportRetention::loop() {
  do {
    try {
      run_once();
    } catch (const std::exception& e) {
      // The database is away or refused: the next pass tries again.
      if (log_) log_->record_failure("retention", e.what());
    }
  } while (wait(options_.interval));
}

}  // namespace orvane::server
