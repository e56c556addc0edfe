// The command dispatcher: one page call in (the bridge's message text,
// {"cmd": name, "args": {...}}), one answer out. Every call is validated
// against the full command table; calls that pass run only when their command
// stays inside the process and a private HOME (the rest start programs, scan
// the disk, open terminals or go to the network). Invariants: every failure
// reaches the page as a CommandError, and every answer serialises.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "host/app/command_table.hpp"
#include "host/terminal/term.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orvane::app;

class NullSink : public orvane::EventSink {
 public:
  void emit(const std::string&, json) override {}
};

// Commands that touch only the configuration file and the audit log under
// HOME, the running version, and a terminal that is never opened.
const std::set<std::string> kRunnable = {"save_provision", "set_agent_auth", "app_version",
                                         "native_log",     "term_input",     "term_ack",
                                         "term_resize"};

// Removed when the run ends.
fs::path home_to_remove;

fs::path private_home() {
  std::string pattern = (fs::temp_directory_path() / "orvane-dispatch-fuzz.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  home_to_remove = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home_to_remove, ignored);
  });
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
  return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path home = private_home();
  static const CommandTable table = build_command_table();
  static NullSink events;
  static orvane::terminal::Term term;

  json call = json::parse(data, data + size, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return 0;
  const std::string name = call["cmd"].get<std::string>();
  const json args = call.contains("args") ? std::move(call["args"]) : json::object();

  CommandContext context{events, term, false, {}};
  try {
    if (kRunnable.count(name) != 0) {
      const json answer = table.dispatch(context, name, args);
      (void)answer.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
      (void)table.validate(name, args);
    }
  } catch (const CommandError& e) {
    (void)std::string(e.what());
  }
  // Each call starts from an empty HOME: no configuration or log piles up.
  for (const auto& entry : fs::directory_iterator(home)) fs::remove_all(entry.path());
  return 0;
}
