#pragma once
// Cancelling work that waits on the outside world. Work started for a page (a
// scan, an agent run) runs under a Cancellation; when the page goes away the
// owner cancels it, and whatever the work is waiting on ends early: a child
// process started with run_captured is killed with its process group, an
// HTTP transfer is aborted.
#include <atomic>
#include <memory>

namespace orvane {

class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Idempotent; callable from any thread.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Becomes readable once cancelled, for poll(); -1 if it could not be made
  // (then cancelling still sets the flag, which waiters also check).
  int wake_fd() const { return wake_read_; }

 private:
  std::atomic<bool> cancelled_{false};
  int wake_read_ = -1;
  int wake_write_ = -1;
};

// Makes `cancellation` (which may be null: "not cancellable") the current
// thread's for the scope's lifetime, restoring the previous one after.
class CancellationScope {
 public:
  explicit CancellationScope(std::shared_ptr<Cancellation> cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::shared_ptr<Cancellation> previous_;
};

// The current thread's cancellation, or null.
const std::shared_ptr<Cancellation>& current_cancellation();

// True when the current thread's work has been cancelled.
bool cancellation_requested();

}  // namespace orvane
