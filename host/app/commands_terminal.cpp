// Commands of the agent terminal session.
#include "host/app/command_table.hpp"
#include "host/terminal/term.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;

std::uint16_t u16(const json& args, const char* name) {
  return static_cast<std::uint16_t>(args.at(name).get<double>());
}

std::optional<std::string> optional_string(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || args.at(name).is_null()) return std::nullopt;
  return args.at(name).get<std::string>();
}

}  // namespace

void add_terminal_commands(CommandTable& table) {
  table.add({"term_open",
             {{"cols", ArgKind::U16}, {"rows", ArgKind::U16}, {"tool", ArgKind::OptionalString}},
             [](CommandContext& context, const json& args) -> json {
               context.term.open(context.events, u16(args, "cols"), u16(args, "rows"),
                                 optional_string(args, "tool"));
               return nullptr;
             }});
  // `then`, when given, follows `data` once the agent has read it: the Enter
  // after a pasted prompt must reach the agent as a key press of its own.
  table.add({"term_input",
             {{"data", ArgKind::String}, {"then", ArgKind::OptionalString}},
             [](CommandContext& context, const json& args) -> json {
               context.term.input(args.at("data").get_ref<const std::string&>(),
                                  optional_string(args, "then").value_or(""));
               return nullptr;
             }});
  // The page's acknowledgement of output it has shown (flow control).
  table.add({"term_ack",
             {{"events", ArgKind::U16}},
             [](CommandContext& context, const json& args) -> json {
               context.term.acknowledge(u16(args, "events"));
               return nullptr;
             }});
  table.add({"term_resize",
             {{"cols", ArgKind::U16}, {"rows", ArgKind::U16}},
             [](CommandContext& context, const json& args) -> json {
               context.term.resize(u16(args, "cols"), u16(args, "rows"));
               return nullptr;
             }});
}

}  // namespace orvane::app
