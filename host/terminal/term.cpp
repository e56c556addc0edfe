#include "host/terminal/term.hpp"

#include "common/agent_launch.hpp"
#include "common/environment.hpp"
#include "common/pty/pty.hpp"
#include "host/agents/tools.hpp"
#include "host/config/config_file.hpp"
#include "host/terminal/allow_list.hpp"
#include "host/terminal/notices.hpp"
#include "host/terminal/session.hpp"

namespace orvane::terminal {
namespace {

// Holds an earlier session's output back while a new one is being opened;
// lets it flow again unless the new one replaced it.
class HeldBack {
 public:
  explicit HeldBack(std::shared_ptr<Session> session) : session_(std::move(session)) {
    if (session_) session_->pause_events();
  }
  HeldBack(const HeldBack&) = delete;
  HeldBack& operator=(const HeldBack&) = delete;
  ~HeldBack() {
    if (session_) session_->resume_events();
  }
  void replaced() {
    if (session_) session_->hang_up();
    session_.reset();
  }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

Term::~Term() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(writer_mutex_);
    session = std::move(writer_);
  }
  {
    std::lock_guard lock(master_mutex_);
    master_.reset();
  }
  if (session) {
    session->hang_up();
    session->wait_finished(kHangUpGrace + std::chrono::seconds(1));
  }
}

void Term::hang_up_for_exit() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(writer_mutex_);
    session = std::move(writer_);
  }
  {
    std::lock_guard lock(master_mutex_);
    master_.reset();
  }
  if (session) session->hang_up();
}

void Term::open(EventSink& events, std::uint16_t cols, std::uint16_t rows,
                const std::optional<std::string>& requested) {
  try {
    open_agent(events, cols, rows, requested);
  } catch (...) {
    // The agent asked for did not start: the earlier one must not go on taking
    // the prompts meant for it.
    hang_up_for_exit();
    throw;
  }
}

void Term::open_agent(EventSink& events, std::uint16_t cols, std::uint16_t rows,
                      const std::optional<std::string>& requested) {
  // The agent, and for codex and copilot the policy's word.
  const std::string tool(agents::tool_id(requested.value_or("claude")));
  if (tool != "claude" && !tool_allowed_by_policy(tool)) {
    events.emit("term-data", refused_notice(tool));
    throw std::runtime_error(tool + " not permitted by policy");
  }

  // The terminal.
  pty::Pair pair = pty::open_pair({rows, cols});

  // From here the new session's notices must not mix with the earlier one's output.
  std::shared_ptr<Session> earlier;
  {
    std::lock_guard lock(writer_mutex_);
    earlier = writer_;
  }
  HeldBack held_back(earlier);

  // Launching notice, then the executable.
  events.emit("term-data", launching_notice(tool));
  const auto path = agents::find_tool(tool);
  if (!path) throw std::runtime_error(tool + " CLI not found");

  // Command, environment, directory.
  const nlohmann::json config = config::read_config();
  const auto environment = agent_environment(tool, config, current_environment());
  const auto directory = agent_working_directory();
  pty::SpawnOptions options{
      *path, agent_arguments(tool, config, claude_has_conversation(environment, directory)),
      environment, directory};

  // Start it, remember that a session ran, let go of the device side.
  const pid_t agent = pty::spawn(pair, options);
  config::mark_session();
  pair.device.reset();

  // The session's threads.
  auto session = Session::start(std::move(pair.master), agent, events);

  // Replace the slots, one lock at a time, then hang up the earlier session.
  {
    std::lock_guard lock(writer_mutex_);
    writer_ = session;
  }
  {
    std::lock_guard lock(master_mutex_);
    master_ = session;
  }
  held_back.replaced();
}

void Term::input(std::string_view data, std::string_view after_read) {
  std::lock_guard lock(writer_mutex_);
  if (writer_) writer_->input(data, after_read);
}

void Term::acknowledge(std::uint64_t events) {
  std::lock_guard lock(writer_mutex_);
  if (writer_) writer_->acknowledge(events);
}

void Term::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(master_mutex_);
  if (master_) master_->resize({rows, cols});
}

std::optional<int> Term::agent_pid() {
  std::lock_guard lock(writer_mutex_);
  if (!writer_) return std::nullopt;
  return writer_->agent_pid();
}

}  // namespace orvane::terminal
