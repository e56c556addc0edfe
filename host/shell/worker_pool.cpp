#include "host/shell/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace orvane::shell {

WorkerPool::WorkerPool(size_t threads, size_t max_pending)
    : max_threads_(std::max<size_t>(threads, 1)), max_pending_(max_pending) {}

WorkerPool::~WorkerPool() {
  shutdown();
}

bool WorkerPool::submit(Job& job) {
  std::lock_guard lock(mutex_);
  if (stopping_ || pending_.size() >= max_pending_) return false;
  pending_.push_back(std::move(job));
  // An idle thread may not have woken for an earlier job yet: a new thread is
  // needed whenever more jobs wait than threads are idle.
  if (pending_.size() > idle_ && threads_.size() < max_threads_)
    threads_.emplace_back([this] { work(); });
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  // Named so that tools (and tests) can tell the pool's threads apart.
  pthread_setname_np(pthread_self(), "orvane-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(pending_.front());
    pending_.pop_front();
    const std::shared_ptr<Cancellation> cancellation = job.cancellation;
    running_.push_back(cancellation);
    lock.unlock();
    {
      CancellationScope scope(cancellation);
      try {
        job.run();
      } catch (...) {
        // A job settles its own answer; one that throws must not end the worker.
      }
      job = {};
    }
    lock.lock();
    running_.erase(std::find(running_.begin(), running_.end(), cancellation));
  }
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& job : pending_)
      if (job.cancellation) job.cancellation->cancel();
    for (auto& cancellation : running_)
      if (cancellation) cancellation->cancel();
    dropped.swap(pending_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t WorkerPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

WorkerPool& workers() {
  static WorkerPool pool(4, 64);
  return pool;
}

}  // namespace orvane::shell
