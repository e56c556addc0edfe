#pragma once
// One agent session: the agent on its pseudo-terminal and the session's own
// threads (reader, waiter, writer).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/pty/pty.hpp"

namespace orvane::terminal {

// How long a hung-up agent may take to end before it is killed.
inline constexpr std::chrono::milliseconds kHangUpGrace{3000};

// What the agent has written by the time its terminal is read becomes one
// `term-data` event, up to kEventSize bytes. The terminal hands out a few KiB
// per read; a flooding agent's output goes to the page in fewer, larger
// events, while a lone echo still goes at once.
inline constexpr std::size_t kEventSize = 64 * 1024;

// Flow control, once the page has acknowledged output: reading stops while
// more than kAckHighWatermark bytes of `term-data` are unacknowledged and
// resumes at kAckLowWatermark, so a flooding agent waits in the kernel's
// terminal buffer instead of in the page's memory, and Ctrl-C is on screen
// after at most that much more output. The low mark keeps enough in the page
// for it to go on drawing while an acknowledgement travels to the host and the
// next output back: the widget parses far faster than it draws, and with the
// low mark at half the high one it sat idle for up to a tenth of a flood.
// A page that never acknowledges is never held.
inline constexpr std::uint64_t kAckHighWatermark = 2 * 1024 * 1024;
inline constexpr std::uint64_t kAckLowWatermark = 1536 * 1024;

// Input that waits for the agent to read what came before it waits at most this
// long: an agent that does not read gets it all the same.
inline constexpr std::chrono::milliseconds kReadWaitLimit{2000};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Takes over the controlling side and the started agent and starts the
  // session's threads. On failure the agent is ended and the error passes on.
  static std::shared_ptr<Session> start(pty::Master master, pid_t agent, EventSink& events);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Writes what the terminal takes now and queues the rest, in order, for the
  // session's writer; never blocks on the agent. `after_read`, when not empty,
  // follows once the agent has read everything before it (so that the Enter
  // after a pasted prompt is a key of its own, not part of the paste). Throws
  // with the operating system's text when the terminal refuses a write (a
  // refusal met by the writer is reported by the next call).
  void input(std::string_view data, std::string_view after_read = {});

  // Throws pty::PtyError.
  void resize(pty::WindowSize size) const;

  // The page has shown `events` more `term-data` events of this session.
  void acknowledge(std::uint64_t events);

  // Holds the session's output back (it is not lost) until resumed; used while
  // another session is being opened, whose outcome decides between the two.
  void pause_events();
  void resume_events();

  // Ends the session as closing a terminal window does: nothing it produces is
  // emitted any more; a line feed and the end-of-file character are written,
  // the agent's process group gets SIGHUP (SIGKILL after kHangUpGrace if it is
  // still there) and the session's threads end.
  void hang_up();

  // Waits for every thread of the session to end; true when they have.
  bool wait_finished(std::chrono::milliseconds timeout);

  pid_t agent_pid() const { return agent_.pid(); }

 private:
  Session(pty::Master master, pid_t agent, EventSink& events);
  void read_loop();
  void write_loop();
  void wait_loop();
  void thread_ended();
  // Emits unless the session has been hung up; waits while paused.
  bool emit(const char* name, nlohmann::json payload);
  // Counts one emitted `term-data` of `bytes`; waits while the page is too far
  // behind. False when the session has been hung up meanwhile.
  bool wait_for_page(std::size_t bytes);

  pty::Master master_;
  pty::Child agent_;
  pty::Wake stop_;
  EventSink& events_;

  enum class Gate { Open, Paused, Closed };
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  Gate gate_ = Gate::Open;
  // Sizes of the `term-data` events the page has not acknowledged, oldest
  // first, and their sum; guarded by gate_mutex_, as is the flag below.
  std::deque<std::size_t> unacknowledged_;
  std::uint64_t unacknowledged_bytes_ = 0;
  bool page_acknowledges_ = false;

  std::mutex input_mutex_;
  std::condition_variable input_ready_;
  struct Chunk {
    std::string bytes;
    bool after_read;  // written only once the agent has read what came before
  };
  std::deque<Chunk> pending_;  // input the terminal has not taken yet, in order
  bool writing_ = false;       // the writer holds a chunk taken from pending_
  bool stopping_ = false;
  std::optional<std::string> write_error_;

  std::mutex threads_mutex_;
  std::condition_variable threads_changed_;
  int running_threads_ = 0;
};

}  // namespace orvane::terminal
