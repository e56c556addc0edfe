// Commands of the agent terminal session.
#include "host/app/not_available.hpp"

namespace orvane::app {

void add_terminal_commands(CommandTable& table) {
  table.add({"term_open",
             {{"cols", ArgKind::U16}, {"rows", ArgKind::U16}, {"tool", ArgKind::OptionalString}},
             not_available("term_open")});
  table.add({"term_input", {{"data", ArgKind::String}}, not_available("term_input")});
  table.add({"term_resize", {{"cols", ArgKind::U16}, {"rows", ArgKind::U16}},
             not_available("term_resize")});
}

}  // namespace orvane::app
