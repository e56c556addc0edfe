// Commands over the host configuration file, and the version.
#include <stdexcept>

#include "host/app/command_table.hpp"
#include "host/config/config_file.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::app {

using nlohmann::json;

void add_config_commands(CommandTable& table) {
  table.add(
      {"save_provision", {{"config", ArgKind::AnyJson}}, [](CommandContext&, const json& args) {
         // An exception thrown here reaches the caller as a CommandError; null is the answer on
         // success.
         config::save_provision(args.at("config"));
         return json(nullptr);
       }});
  table.add({"set_agent_auth",
             {{"method", ArgKind::String}, {"token", ArgKind::String}},
             [](CommandContext&, const json& args) {
               // Both strings are present by now but may be empty, since the schema checks type
               // and not content.
               config::set_agent_auth(args.at("method").get<std::string>(),
                                      args.at("token").get<std::string>());
               return json(nullptr);
             }});
  // codex's and copilot's credentials, each in the member the agent's start reads.
  table.add({"set_agent_token",
             {{"tool", ArgKind::String}, {"token", ArgKind::String}},
             [](CommandContext&, const json& args) {
               // A reference into args, good for the length of this call.
               const auto& tool = args.at("tool").get_ref<const std::string&>();
               // The match is exact: codex gives openaiToken, copilot gives githubToken, and other
               // names, Codex included, give null.
               const char* member = tool == "codex"     ? "openaiToken"
                                    : tool == "copilot" ? "githubToken"
                                                        : nullptr;
               // Refused before anything is stored. The schema only requires tool to be a string,
               // so the known names are checked here.
               if (member == nullptr) throw std::runtime_error("no credential is kept for " + tool);
               config::set_agent_token(member, args.at("token").get<std::string>());
               return json(nullptr);
             }});
  table.add({"app_version", {}, [](CommandContext&, const json&) {
               return json(std::string(settings::kVersion));
             }});
}

}  // namespace orvane::app
