#include "host/agents/linux/login_terminal.hpp"

#include <stdexcept>

#include "common/process.hpp"
#include "host/agents/tools.hpp"

namespace orvane::agents::linux {

std::vector<TerminalLaunch> terminal_launches(const std::string& command) {
  // Debian policy: x-terminal-emulator's -e passes the rest of the command line
  // straight to exec, as xterm does; gnome-terminal takes the program after --.
  return {
      {"x-terminal-emulator", {"-e", command}},
      {"gnome-terminal", {"--", command}},
      {"konsole", {"-e", command}},
      {"xterm", {"-e", command}},
  };
}

void open_login_terminal() {
  std::string command = find_tool("claude").value_or("claude");
  // A relative path found by the resolver is relative to our directory; the
  // bare fallback name is left for the terminal's PATH.
  if (command != "claude" && command.find('/') == std::string::npos) command = "./" + command;
  std::string last_error;
  for (const auto& launch : terminal_launches(command)) {
    try {
      spawn_detached(launch.program, launch.args);
      return;
    } catch (const ProcessError& e) {
      last_error = e.what();
    }
  }
  throw std::runtime_error(last_error);
}

}  // namespace orvane::agents::linux
