// The launchers this build's platform uses.
#include "host/agents/launchers.hpp"
#include "host/agents/linux/login_terminal.hpp"

namespace orvane::agents {

void open_login_terminal() {
  linux::open_login_terminal();
}

const char* url_opener() {
  return "xdg-open";
}

}  // namespace orvane::agents
