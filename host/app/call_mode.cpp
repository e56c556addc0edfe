#include "host/app/call_mode.hpp"

#include <future>
#include <iostream>

#include "host/app/command_table.hpp"
#include "host/shell/worker_pool.hpp"
#include "host/terminal/term.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;

// Without a window, events have no page to go to.
class DiscardingSink : public EventSink {
 public:
  void emit(const std::string&, json) override {}
};

// Runs a command where the window runs it: a worker command on the shell's
// worker pool, waited for here. Nothing cancels it, so the programs it starts
// stay in this process's group and a Ctrl-C in the terminal reaches them.
json run_as_the_window_would(const CommandTable& table, CommandContext& context,
                             const std::string& name, const json& args) {
  const Command& command = table.validate(name, args);
  if (command.runs_on != RunsOn::Worker) return CommandTable::run(command, context, args);
  // Shared with the worker, which may still be returning from set_value when
  // this thread has its answer.
  auto answer = std::make_shared<std::promise<json>>();
  std::future<json> result = answer->get_future();
  shell::WorkerPool::Job job;
  job.run = [answer, &command, &context, &args] {
    try {
      answer->set_value(CommandTable::run(command, context, args));
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  };
  if (!shell::workers().submit(job)) throw CommandError("the host is busy");
  return result.get();
}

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
    const json result = run_as_the_window_would(table, context, call_args[0], args);
    out << result.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
  } catch (const CommandError& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::app
