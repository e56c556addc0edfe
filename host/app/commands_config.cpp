// Commands over the host configuration file, and the version.
#include "host/app/command_table.hpp"
#include "host/config/config_file.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::app {

using nlohmann::json;

void add_config_commands(CommandTable& table) {
  table.add({"save_provision", {{"config", ArgKind::AnyJson}}, [](CommandContext&, const json& args) {
               config::save_provision(args.at("config"));
               return json(nullptr);
             }});
  table.add({"set_agent_auth",
             {{"method", ArgKind::String}, {"token", ArgKind::String}},
             [](CommandContext&, const json& args) {
               config::set_agent_auth(args.at("method").get<std::string>(),
                                      args.at("token").get<std::string>());
               return json(nullptr);
             }});
  table.add({"app_version", {}, [](CommandContext&, const json&) {
               return json(std::string(settings::kVersion));
             }});
}

}  // namespace orvane::app
