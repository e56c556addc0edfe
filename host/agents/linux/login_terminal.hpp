#pragma once
// The sign-in terminal on Linux: the user's terminal emulator runs the agent.
#include <string>
#include <vector>

namespace orvane::agents::linux {

// One way to open a terminal window running a program.
struct TerminalLaunch {
  std::string program;
  std::vector<std::string> args;
};

// The terminal emulators tried, in order: the system's choice
// (x-terminal-emulator), then gnome-terminal, konsole and xterm. Each gets
// `command` as one argument of its own, run without a shell: a path with
// spaces, quotes or shell syntax stays one command word.
std::vector<TerminalLaunch> terminal_launches(const std::string& command);

// Starts the first terminal emulator that can be started with the resolved
// `claude` (the bare name when it is not found). Does not wait. Fails
// with the operating system's error text when none can be started.
void open_login_terminal();

}  // namespace orvane::agents::linux
