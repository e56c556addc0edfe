#pragma once
// The one agent terminal session of the host, registered empty at start-up.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"

namespace orvane::terminal {

class Session;

class Term {
 public:
  Term() = default;
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;
  // Hangs up the current session and waits briefly for its threads.
  ~Term();

  // Starts the chosen agent ("codex", "copilot", else "claude") on a new
  // terminal of `rows` x `cols` cells, replacing (and hanging up) any earlier
  // session. Its output goes to `events` as `term-data`, its end as one
  // `term-exit`. Throws with the text the page shows; the earlier session is
  // hung up then too, so input never reaches an agent other than the one asked for.
  void open(EventSink& events, std::uint16_t cols, std::uint16_t rows,
            const std::optional<std::string>& tool);

  // Sends input to the current agent without blocking; dropped when there is
  // no session. `after_read` (when not empty) follows once the agent has read
  // `data`. Throws when the terminal refuses a write.
  void input(std::string_view data, std::string_view after_read = {});

  // The page has shown `events` more `term-data` events; nothing when there is
  // no session. From the first acknowledgement on, the session keeps its output
  // in the terminal while the page is far behind.
  void acknowledge(std::uint64_t events);

  // Resizes the current terminal; nothing when there is no session. Throws pty::PtyError.
  void resize(std::uint16_t cols, std::uint16_t rows);

  // For the end of the process, and after a failed open: hangs up the current
  // session (nothing more is emitted) without waiting for its agent, which its
  // session's threads end. Leaves the state empty, so destroying it waits for
  // nothing.
  void hang_up_for_exit();

  // The current agent's process id (tests and diagnostics).
  std::optional<int> agent_pid();

 private:
  void open_agent(EventSink& events, std::uint16_t cols, std::uint16_t rows,
                  const std::optional<std::string>& tool);

  // Two slots, each behind its own lock; no code holds both.
  std::mutex writer_mutex_;
  std::shared_ptr<Session> writer_;  // takes input
  std::mutex master_mutex_;
  std::shared_ptr<Session> master_;  // resizes
};

}  // namespace orvane::terminal
