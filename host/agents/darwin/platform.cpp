// The launchers this build's platform uses.
#include "host/agents/darwin/login_terminal.hpp"
#include "host/agents/launchers.hpp"

namespace orvane::agents {

void open_login_terminal() {
  darwin::open_login_terminal();
}

const char* url_opener() {
  return "open";
}

}  // namespace orvane::agents
