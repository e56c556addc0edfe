/*
 * Records emitted events under one mutex, so that session threads can emit while a test reads or
 * waits. Each emit wakes the waiting calls, which search the whole record again; an event that
 * came before the wait began therefore counts too.
 */
#pragma once
// An event sink for tests that keeps every event and lets a test wait for one.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_sink.hpp"

namespace orvane::testing {

class CaptureSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void emit(const std::string& name, nlohmann::json payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({name, std::move(payload)});
    }
    changed_.notify_all();
  }

  // Returns a copy, since emitters may grow the vector as soon as the lock is released.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // All term-data text from event `from` on.
  std::string text(std::size_t from = 0) {
    std::lock_guard lock(mutex_);
    return text_locked(from);
  }

  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }

  // Waits until the term-data text holds `needle`; false on time-out.
  bool wait_for_text(const std::string& needle,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The text is joined across events first, so a needle split between two reads is still found.
    return changed_.wait_for(lock, timeout,
                             [&] { return text_locked(0).find(needle) != std::string::npos; });
  }

  // True once at least `n` such events exist; use count() to check for an exact number.
  bool wait_for_count(const std::string& name, int n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      int seen = 0;
      for (const auto& e : events_) seen += e.name == name;
      return seen >= n;
    });
  }

 private:
  // The caller must hold mutex_, which is not recursive: the wait predicate would deadlock if it
  // called text(). `from` indexes events of every name, as size() counts them, and a value past
  // the end gives an empty string.
  std::string text_locked(std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < events_.size(); ++i)
      if (events_[i].name == "term-data") out += events_[i].payload.get<std::string>();
    return out;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace orvane::testing
