// Self-update and restart.
#include "host/app/command_table.hpp"
#include "host/update/built_in.hpp"
#include "host/update/restart.hpp"

namespace orvane::app {

using nlohmann::json;

void add_update_commands(CommandTable& table) {
  // Starts the installed program again (the new build when an update was
  // installed); the page's call is never answered.
  table.add({"restart_app", {}, [](CommandContext& context, const json&) -> json {
               // Without a window the same arguments would only run this command again.
               if (!context.has_window)
                 throw CommandError(
                     "restart_app restarts the window host; it is not available in "
                     "`orvane call`");
               update::restart_program(update::built_in_updater().settings().executable,
                                       context.argv);
             }});
  table.add({"check_and_install_update",
             {},
             [](CommandContext&, const json&) {
               return json(update::built_in_updater().check_and_install());
             },
             RunsOn::Worker});
}

}  // namespace orvane::app
