// One-shot agent run, sign-in terminal and URL opening.
#include "host/app/not_available.hpp"

namespace orvane::app {

void add_agent_commands(CommandTable& table) {
  table.add({"run_agent", {{"prompt", ArgKind::String}}, not_available("run_agent")});
  table.add({"open_login_terminal", {}, not_available("open_login_terminal")});
  table.add({"open_url", {{"url", ArgKind::String}}, not_available("open_url")});
}

}  // namespace orvane::app
