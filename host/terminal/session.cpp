#include "host/terminal/session.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace orvane::terminal {

Session::Session(pty::Master master, pid_t agent, EventSink& events)
    : master_(std::move(master)), agent_(agent), events_(events) {}

std::shared_ptr<Session> Session::start(pty::Master master, pid_t agent, EventSink& events) {
  std::shared_ptr<Session> session;
  try {
    session.reset(new Session(std::move(master), agent, events));
  } catch (const pty::PtyError&) {
    ::kill(-agent, SIGKILL);
    ::waitpid(agent, nullptr, 0);
    throw;
  }
  // Each thread keeps the session alive until it ends.
  auto launch = [&](void (Session::*body)()) {
    {
      std::lock_guard lock(session->threads_mutex_);
      ++session->running_threads_;
    }
    std::thread([session, body] {
      (session.get()->*body)();
      session->thread_ended();
    }).detach();
  };
  int launched = 0;
  try {
    launch(&Session::wait_loop);
    ++launched;
    launch(&Session::write_loop);
    ++launched;
    launch(&Session::read_loop);
  } catch (const std::system_error&) {
    session->thread_ended();  // the one that did not start
    if (launched == 0) {
      ::kill(-agent, SIGKILL);
      ::waitpid(agent, nullptr, 0);
    } else if (launched == 1) {
      session->agent_.signal_group(SIGKILL);  // the waiter reaps it
    } else {
      session->hang_up();
    }
    throw;
  }
  return session;
}

void Session::thread_ended() {
  std::lock_guard lock(threads_mutex_);
  --running_threads_;
  threads_changed_.notify_all();
}

bool Session::wait_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(threads_mutex_);
  return threads_changed_.wait_for(lock, timeout, [this] { return running_threads_ == 0; });
}

bool Session::emit(const char* name, nlohmann::json payload) {
  std::unique_lock lock(gate_mutex_);
  gate_changed_.wait(lock, [this] { return gate_ != Gate::Paused; });
  if (gate_ == Gate::Closed) return false;
  try {
    events_.emit(name, std::move(payload));
  } catch (...) {
    // A failed delivery loses that event only.
  }
  return true;
}

void Session::read_loop() {
  // A character cut by the end of a read waits for the rest of it in the next.
  std::string buffer(kEventSize + 3, '\0');
  std::size_t carried = 0;
  for (;;) {
    std::optional<std::size_t> count;
    try {
      count = master_.read(buffer.data() + carried, kEventSize, stop_.fd());
    } catch (const pty::PtyError&) {
      count = 0;  // a failed wait ends reading like a failed read
    }
    if (!count) return;  // hung up: nothing more is emitted
    if (*count == 0) {
      // A character the agent never finished is shown as replaced.
      if (carried > 0) emit("term-data", utf8_lossy(std::string_view(buffer.data(), carried)));
      emit("term-exit", nullptr);
      return;
    }
    // What else the agent has written meanwhile goes in the same event.
    std::size_t total = carried + *count;
    while (total < kEventSize) {
      const std::size_t more = master_.read_waiting(buffer.data() + total, kEventSize - total);
      if (more == 0) break;
      total += more;
    }
    const std::string_view bytes(buffer.data(), total);
    const std::size_t incomplete = utf8_incomplete_suffix(bytes);
    const std::string_view complete = bytes.substr(0, bytes.size() - incomplete);
    if (!complete.empty()) {
      if (!emit("term-data", utf8_lossy(complete))) return;
      if (!wait_for_page(complete.size())) return;
    }
    std::memmove(buffer.data(), bytes.data() + complete.size(), incomplete);
    carried = incomplete;
  }
}

// Sizes are kept for at most this many events of a page that does not
// acknowledge (yet): the real page acknowledges from its first event.
constexpr std::size_t kUnacknowledgedKept = 4096;

bool Session::wait_for_page(std::size_t bytes) {
  std::unique_lock lock(gate_mutex_);
  unacknowledged_.push_back(bytes);
  unacknowledged_bytes_ += bytes;
  if (!page_acknowledges_) {
    if (unacknowledged_.size() > kUnacknowledgedKept) {
      unacknowledged_bytes_ -= unacknowledged_.front();
      unacknowledged_.pop_front();
    }
    return gate_ != Gate::Closed;
  }
  if (unacknowledged_bytes_ <= kAckHighWatermark) return gate_ != Gate::Closed;
  gate_changed_.wait(
      lock, [this] { return gate_ == Gate::Closed || unacknowledged_bytes_ <= kAckLowWatermark; });
  return gate_ != Gate::Closed;
}

void Session::acknowledge(std::uint64_t events) {
  {
    std::lock_guard lock(gate_mutex_);
    page_acknowledges_ = true;
    // Acknowledgements of an earlier session's output may arrive here: never
    // more than this session has sent.
    for (; events > 0 && !unacknowledged_.empty(); --events) {
      unacknowledged_bytes_ -= unacknowledged_.front();
      unacknowledged_.pop_front();
    }
  }
  gate_changed_.notify_all();
}

void Session::wait_loop() {
  agent_.wait();
}

void Session::write_loop() {
  std::unique_lock lock(input_mutex_);
  for (;;) {
    input_ready_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) break;
    Chunk chunk = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    lock.unlock();
    std::optional<std::string> error;
    bool stopped = false;
    try {
      stopped = chunk.after_read && !master_.wait_until_read(kReadWaitLimit, stop_.fd());
      if (!stopped) stopped = !master_.write_all(chunk.bytes, stop_.fd());
    } catch (const pty::PtyError& e) {
      error = e.what();
    }
    lock.lock();
    writing_ = false;
    if (error) {
      // What was queued after the refused write cannot follow it.
      write_error_ = std::move(error);
      pending_.clear();
    }
    if (stopped) break;
  }
  pending_.clear();
  lock.unlock();

  // As a terminal window that closes: end the input, then hang up.
  const char goodbye[] = {'\n', master_.eof_char()};
  try {
    master_.write_some(std::string_view(goodbye, sizeof goodbye));
  } catch (const pty::PtyError&) {
  }
  agent_.hang_up(kHangUpGrace);
}

void Session::input(std::string_view data, std::string_view after_read) {
  std::lock_guard lock(input_mutex_);
  if (write_error_) {
    std::string text = std::move(*write_error_);
    write_error_.reset();
    throw std::runtime_error(text);
  }
  if (stopping_) return;
  if (pending_.empty() && !writing_) {
    data.remove_prefix(master_.write_some(data));
    // A closed terminal that is full will never take the rest.
    if (!data.empty() && master_.hung_up()) throw std::runtime_error(os_error_text(EIO));
  }
  if (!data.empty()) {
    // Behind a chunk that waits, the data waits too; otherwise it joins the last one.
    if (pending_.empty())
      pending_.push_back({std::string(data), false});
    else
      pending_.back().bytes.append(data);
  }
  if (!after_read.empty()) pending_.push_back({std::string(after_read), true});
  if (!pending_.empty()) input_ready_.notify_one();
}

void Session::resize(pty::WindowSize size) const {
  master_.resize(size);
}

void Session::pause_events() {
  std::lock_guard lock(gate_mutex_);
  if (gate_ == Gate::Open) gate_ = Gate::Paused;
}

void Session::resume_events() {
  {
    std::lock_guard lock(gate_mutex_);
    if (gate_ == Gate::Paused) gate_ = Gate::Open;
  }
  gate_changed_.notify_all();
}

void Session::hang_up() {
  {
    std::lock_guard lock(gate_mutex_);
    gate_ = Gate::Closed;
  }
  gate_changed_.notify_all();
  {
    std::lock_guard lock(input_mutex_);
    stopping_ = true;
  }
  input_ready_.notify_all();
  stop_.trigger();
}

}  // namespace orvane::terminal
