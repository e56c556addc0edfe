#include "common/agent_launch.hpp"

namespace orvane {

// The system's folders; agents installed per user are found through the
// inherited PATH that follows.
std::string_view agent_path_prefix() {
  return "/usr/local/bin:/usr/bin:/bin:";
}

}  // namespace orvane
