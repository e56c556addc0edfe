// Self-update and restart.
#include "host/app/not_available.hpp"

namespace orvane::app {

void add_update_commands(CommandTable& table) {
  table.add({"restart_app", {}, not_available("restart_app")});
  table.add({"check_and_install_update", {}, not_available("check_and_install_update"), true});
}

}  // namespace orvane::app
