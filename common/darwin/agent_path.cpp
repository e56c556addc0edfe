#include "common/agent_launch.hpp"

namespace orvane {

// A program started from the Dock inherits a bare PATH: Homebrew's folders
// (Apple silicon, then Intel) come first, then the system's.
std::string_view agent_path_prefix() {
  return "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:";
}

}  // namespace orvane
