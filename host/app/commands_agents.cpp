// One-shot agent run, sign-in terminal and URL opening.
#include "host/agents/launchers.hpp"
#include "host/app/command_table.hpp"

namespace orvane::app {

using nlohmann::json;

// run_agent is the one row here given to a worker; the other two keep the default and run on the
// dispatching thread, so their launchers hold up later commands until they return.
void add_agent_commands(CommandTable& table) {
  // Waits for a whole agent answer.
  table.add({"run_agent",
             {{"prompt", ArgKind::String}},
             [](CommandContext&, const json& args) -> json {
               // at and get cannot fail here, as validation has already required a string.
               return agents::run_agent(args.at("prompt").get<std::string>());
             },
             RunsOn::Worker});
  table.add({"open_login_terminal", {}, [](CommandContext&, const json&) -> json {
               agents::open_login_terminal();
               return nullptr;
             }});
  table.add({"open_url", {{"url", ArgKind::String}}, [](CommandContext&, const json& args) -> json {
               agents::open_url(args.at("url").get<std::string>());
               return nullptr;
             }});
}

}  // namespace orvane::app
