#pragma once
// A small, bounded pool of worker threads for commands that wait on the outside
// world (external programs, disk scans, downloads), so that the thread that
// dispatches page calls never waits for them. Each job runs under its own
// cancellation (common/cancellation.hpp).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/cancellation.hpp"

namespace orvane::shell {

class WorkerPool {
 public:
  struct Job {
    std::function<void()> run;
    std::shared_ptr<Cancellation> cancellation;  // null: not cancellable
  };

  // At most `threads` jobs run at once and at most `max_pending` wait; threads
  // start on demand.
  WorkerPool(size_t threads, size_t max_pending);
  // Cancels every job and waits for the running ones to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false (and the job untouched) when the queue is full or the
  // pool has shut down.
  bool submit(Job& job);

  // Cancels every queued and running job, then waits for the running ones;
  // queued jobs are dropped without running. Later submissions are refused.
  void shutdown();

  size_t thread_count() const;
  // Threads waiting for work.
  size_t idle_count() const;

 private:
  void work();

  const size_t max_threads_;
  const size_t max_pending_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> pending_;
  std::vector<std::shared_ptr<Cancellation>> running_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The process's pool: four workers, 64 waiting jobs.
WorkerPool& workers();

}  // namespace orvane::shell
