// The worker pool: bounded, concurrent, and cancelled as a whole at shutdown.
#include "host/shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

// submit takes a Job by non-const reference, so the tests keep the result in a named variable
// first.
WorkerPool::Job job_of(std::function<void()> run, std::shared_ptr<Cancellation> c = nullptr) {
  return {std::move(run), std::move(c)};
}

// Waits (bounded) until `cancellation` is cancelled; true if it was.
bool wait_cancelled(const Cancellation& cancellation) {
  // 3000 sleeps of 10 ms end the wait after roughly 30 s, so a cancellation that never comes fails
  // an expectation and does not hang the run.
  for (int i = 0; i < 3000 && !cancellation.cancelled(); ++i) std::this_thread::sleep_for(10ms);
  return cancellation.cancelled();
}

TEST(WorkerPool, RunsTwoJobsAtTheSameTime) {
  WorkerPool pool(4, 8);
  std::latch both_started(2);
  std::promise<void> first, second;
  auto a = job_of([&] {
    both_started.arrive_and_wait();
    first.set_value();
  });
  auto b = job_of([&] {
    both_started.arrive_and_wait();
    second.set_value();
  });
  ASSERT_TRUE(pool.submit(a));
  ASSERT_TRUE(pool.submit(b));
  // Each job can only finish once the other has started.
  EXPECT_EQ(first.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get_future().wait_for(30s), std::future_status::ready);
}

TEST(WorkerPool, IsBoundedInThreadsAndWaitingJobs) {
  WorkerPool pool(2, 3);
  auto hold = std::make_shared<Cancellation>();
  std::atomic<int> ran{0};
  int accepted = 0;
  for (int i = 0; i < 8; ++i) {
    auto job = job_of(
        [&] {
          wait_cancelled(*hold);
          ++ran;
        },
        nullptr);
    if (pool.submit(job)) ++accepted;
  }
  // Two running, three waiting; the rest refused.
  EXPECT_LE(pool.thread_count(), 2u);
  // The count depends on how soon the workers take jobs. If neither has woken, the queue fills at
  // 3 and the other five are refused; if both take one in time, 2 + 3 = 5 get in.
  EXPECT_GE(accepted, 3);
  EXPECT_LE(accepted, 5);
  // The jobs were submitted with a null cancellation and poll this one, which the pool knows
  // nothing about. It must be cancelled before shutdown, which would otherwise sit joining workers
  // that are still polling.
  hold->cancel();
  pool.shutdown();
  // Fewer may run than were accepted, since shutdown drops those still queued.
  EXPECT_LE(ran.load(), accepted);
}

TEST(WorkerPool, ReusesIdleThreads) {
  WorkerPool pool(4, 8);
  for (int i = 0; i < 10; ++i) {
    std::promise<void> done;
    auto job = job_of([&] { done.set_value(); });
    ASSERT_TRUE(pool.submit(job));
    done.get_future().wait();
    // The job has answered; its thread goes back to waiting just after.
    while (pool.idle_count() < pool.thread_count()) std::this_thread::yield();
  }
  // The first submit finds 1 job waiting and 0 idle threads, so it starts a thread. In later
  // rounds that thread is idle again, 1 > 1 is false, and no other is started.
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(WorkerPool, JobsRunUnderTheirOwnCancellation) {
  WorkerPool pool(1, 4);
  auto mine = std::make_shared<Cancellation>();
  std::promise<bool> seen;
  // Compares pointers: the job must see the very object it was submitted with.
  auto job = job_of([&] { seen.set_value(current_cancellation() == mine); }, mine);
  ASSERT_TRUE(pool.submit(job));
  EXPECT_TRUE(seen.get_future().get());
}

TEST(WorkerPool, ShutdownCancelsRunningJobsAndDropsWaitingOnes) {
  WorkerPool pool(1, 4);
  auto running = std::make_shared<Cancellation>();
  auto waiting = std::make_shared<Cancellation>();
  std::promise<void> started;
  std::atomic<bool> running_saw_cancel{false}, waiting_ran{false};
  auto first = job_of(
      [&] {
        started.set_value();
        running_saw_cancel = wait_cancelled(*current_cancellation());
      },
      running);
  auto second = job_of([&] { waiting_ran = true; }, waiting);
  ASSERT_TRUE(pool.submit(first));
  // Once the only worker is known to be inside the first job, the second has to stay in the queue
  // until shutdown.
  started.get_future().wait();
  ASSERT_TRUE(pool.submit(second));
  pool.shutdown();
  // shutdown has joined the worker by now, so both flags are final.
  EXPECT_TRUE(running_saw_cancel);
  EXPECT_FALSE(waiting_ran);
  EXPECT_TRUE(waiting->cancelled());
  auto late = job_of([] {});
  EXPECT_FALSE(pool.submit(late));
}

TEST(WorkerPool, AJobThatThrowsDoesNotEndItsWorker) {
  WorkerPool pool(1, 4);
  auto bad = job_of([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(pool.submit(bad));
  std::promise<void> done;
  auto good = job_of([&] { done.set_value(); });
  // With a single thread allowed, this job can run only on the worker that caught the exception.
  ASSERT_TRUE(pool.submit(good));
  EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace orvane::shell
