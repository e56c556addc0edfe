#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/event_sink.hpp"

namespace orvane::terminal {
class Term;
}

namespace orvane::app {

// The kinds of page argument the dispatcher checks before a command runs.
enum class ArgKind {
  U16,             // a JSON number that is a whole number 0..65535
  String,          // a JSON string
  OptionalString,  // a JSON string, null, or absent
  AnyJson,         // any JSON value, but present
};

// Limits on page arguments, checked before a command runs: how deeply any
// argument may nest, and how large an "any JSON" argument may be serialised.
inline constexpr size_t kMaxArgDepth = 32;
inline constexpr size_t kMaxAnyJsonBytes = 256 * 1024;

struct ArgSpec {
  std::string name;
  ArgKind kind;
};

// What the host hands to command handlers; never a page argument.
struct CommandContext {
  EventSink& events;
  terminal::Term& term;
  // False when running as `orvane call` (no window and no live page).
  bool has_window = false;
  // The program's own command line, for restart.
  std::vector<std::string> argv;
};

// A command's arguments, already validated against its schema.
using Handler = std::function<nlohmann::json(CommandContext&, const nlohmann::json& args)>;

// Where a command runs. Commands that answer at once run on the dispatching
// thread, in the order the page sent them; commands that wait on the outside
// world (an external program, a disk scan, a download) run on a worker and
// answer through the main loop, so nothing else waits for them.
enum class RunsOn { DispatchingThread, Worker };

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Handler handler;
  RunsOn runs_on = RunsOn::DispatchingThread;
};

// A refusal by the dispatcher (unknown command, bad argument) or a handler's
// failure, carrying the text the page's call rejects with.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CommandTable {
 public:
  void add(Command command);
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;

  // Checks `args` against the command's schema and the argument limits; throws
  // CommandError naming the command and the argument. Returns the command.
  const Command& validate(const std::string& name, const nlohmann::json& args) const;

  // Validates and runs a command; every failure becomes a CommandError whose
  // text is what the page sees.
  nlohmann::json dispatch(CommandContext& context, const std::string& name,
                          const nlohmann::json& args) const;

  // Runs an already validated command, turning any failure into CommandError.
  static nlohmann::json run(const Command& command, CommandContext& context,
                            const nlohmann::json& args);

 private:
  std::map<std::string, Command> commands_;
};

// The full command table of the host.
CommandTable build_command_table();

// Each subsystem adds its rows; defined in commands_<subsystem>.cpp.
void add_config_commands(CommandTable& table);
void add_terminal_commands(CommandTable& table);
void add_agent_commands(CommandTable& table);
void add_device_commands(CommandTable& table);
void add_update_commands(CommandTable& table);

}  // namespace orvane::app
