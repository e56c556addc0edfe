#include "host/app/call_mode.hpp"

#include <iostream>

#include "host/app/command_table.hpp"
#include "host/terminal/term.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;

// Without a window, events have no page to go to.
class DiscardingSink : public EventSink {
 public:
  void emit(const std::string&, json) override {}
};

}  // namespace

int run_call_mode(const std::vector<std::string>& call_args, const std::vector<std::string>& argv,
                  std::ostream& out, std::ostream& err) {
  if (call_args.empty() || call_args.size() > 2) {
    err << "usage: orvane call <command> [<json-args>]\n";
    return 2;
  }
  json args = json::object();
  if (call_args.size() == 2) {
    args = json::parse(call_args[1], nullptr, false);
    if (args.is_discarded()) {
      err << "invalid JSON arguments for command " << call_args[0] << "\n";
      return 1;
    }
  }
  DiscardingSink sink;
  terminal::Term term;
  CommandContext context{sink, term, false, argv};
  const CommandTable table = build_command_table();
  try {
    const json result = table.dispatch(context, call_args[0], args);
    out << result.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
  } catch (const CommandError& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::app
