#include "host/app/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "host/agents/launchers.hpp"
#include "host/app/command_table.hpp"
#include "host/shell/shell.hpp"
#include "host/shell/worker_pool.hpp"
#include "host/terminal/term.hpp"
#include "host/update/built_in.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;

constexpr int kFatalExit = 101;
constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<shell::AppContext> context;
  std::string error;
};

// Builds the application context on its own thread with an 8 MiB stack and waits.
ContextBuild build_context_on_large_stack() {
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        auto* out = static_cast<ContextBuild*>(arg);
        try {
          out->context = shell::build_app_context();
        } catch (const std::exception& e) {
          out->error = e.what();
        }
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::cerr << "fatal: failed to spawn a thread with an 8 MiB stack to build the application "
                 "context: "
              << std::strerror(rc) << std::endl;
    std::exit(kFatalExit);
  }
  pthread_join(thread, nullptr);
  return build;
}

}  // namespace

int run_host(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  shell::RunOptions options;
  for (const auto& arg : args)
    if (arg == "--automation") options.automation = true;
  // A link the user clicks opens in the system's browser, as `open_url` does.
  options.open_externally = [](const std::string& url) {
    try {
      agents::open_url(url);
    } catch (const std::exception& e) {
      std::cerr << "orvane: could not open " << url << ": " << e.what() << std::endl;
    }
  };

  // The application, with the toolkit's defaults.
  if (!shell::init_toolkit(&argc, &argv)) {
    std::cerr << "error while running Orvane: cannot open the display" << std::endl;
    return kFatalExit;
  }
  // The update facility, from the built-in endpoint and key. Built now so it
  // records the program's path before an update can replace the bundle; a
  // key that does not decode disables updates rather than failing start-up.
  update::built_in_updater();
  // The agent terminal session, empty until the page opens one. The page's
  // event queue it writes to is made first, so that it outlives the session.
  EventSink& page_events = shell::page_events();
  static terminal::Term term;
  // The command table.
  static const CommandTable table = build_command_table();
  static CommandContext context{page_events, term, true, args};

  // The application context, on a thread with a large stack.
  ContextBuild build = build_context_on_large_stack();
  if (!build.context) {
    std::cerr << "generated application context failed during creation: " << build.error
              << std::endl;
    return kFatalExit;
  }

  // The window and the event loop.
  try {
    shell::run(
        *build.context,
        [](const std::string& name, const json& call_args, std::shared_ptr<shell::Reply> reply) {
          try {
            const Command& command = table.validate(name, call_args);
            if (command.runs_on == RunsOn::Worker) {
              shell::answer_from_worker(
                  [&command, call_args] { return CommandTable::run(command, context, call_args); },
                  std::move(reply));
            } else {
              reply->resolve(CommandTable::run(command, context, call_args));
            }
          } catch (const CommandError& e) {
            reply->reject(e.what());
          }
        },
        options);
  } catch (const std::exception& e) {
    std::cerr << "error while running Orvane: " << e.what() << std::endl;
    return kFatalExit;
  }
  // The window has closed. Tear down in order: work still running for the page
  // is cancelled and ended, then the agent's session is hung up (no event
  // after this) without holding the exit for the agent; the event queue
  // outlives both.
  shell::workers().shutdown();
  term.hang_up_for_exit();
  return 0;
}

}  // namespace orvane::app
