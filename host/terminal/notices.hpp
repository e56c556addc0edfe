#pragma once
// Host notices written into the agent's terminal.
#include <string>

namespace orvane::terminal {

inline std::string launching_notice(const std::string& tool) {
  return "\x1b[2m[Orvane] launching " + tool + "\u2026\x1b[0m\r\n";
}

inline std::string refused_notice(const std::string& tool) {
  return "\x1b[31m[Orvane] " + tool + " is not permitted by your organization's policy.\x1b[0m\r\n";
}

}  // namespace orvane::terminal
