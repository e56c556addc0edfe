// The terminal and agent commands through the host's command table, as the
// page calls them.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "host/app/command_table.hpp"
#include "host/terminal/term.hpp"
#include "host/terminal/tests/capture_sink.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// The environment variable, read at run time, takes precedence over the path compiled in.
std::string fixture(const std::string& name) {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return std::string(source ? source : ORVANE_SOURCE_DIR_DEFAULT) + "/tests/fixtures/agents/" +
         name;
}

// Member order matters: term is destroyed before sink, because its destructor hangs up the
// session, whose threads emit into sink, and waits for them. The home directory outlives
// everything that uses it.
struct Commands {
  testing::TempDir home;
  ScopedEnv home_var{"HOME", home.str()};
  ScopedEnv claude{"Orvane_CLAUDE", fixture("report")};
  testing::CaptureSink sink;
  terminal::Term term;
  CommandContext context{sink, term, true, {"orvane"}};
  CommandTable table = build_command_table();

  json call(const std::string& name, const json& args) {
    return table.dispatch(context, name, args);
  }
  // Returns a marker on success, so a command that wrongly succeeds fails the text comparison.
  // Exceptions other than CommandError pass through to the test.
  std::string error(const std::string& name, const json& args) {
    try {
      table.dispatch(context, name, args);
    } catch (const CommandError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST(TerminalCommands, OpenInputResizeThroughTheTable) {
  Commands commands;
  // With no session, input, resize and acknowledgement are dropped without an error.
  EXPECT_EQ(commands.call("term_input", {{"data", "before any session"}}), nullptr);
  EXPECT_EQ(commands.call("term_resize", {{"cols", 80}, {"rows", 24}}), nullptr);
  EXPECT_EQ(commands.call("term_ack", {{"events", 8}}), nullptr);
  // Column counts may arrive as floating-point numbers, and a null tool selects claude.
  EXPECT_EQ(commands.call("term_open", {{"cols", 90.0}, {"rows", 33}, {"tool", nullptr}}), nullptr);
  // Output arrives on the session's reader thread, so the test must wait; without READY the
  // remaining steps would mean nothing.
  ASSERT_TRUE(commands.sink.wait_for_text("READY"));
  EXPECT_NE(commands.sink.text().find("SIZE=33 90"), std::string::npos);
  EXPECT_EQ(commands.call("term_resize", {{"cols", 120}, {"rows", 50}}), nullptr);
  EXPECT_EQ(commands.call("term_input", {{"data", "size\r"}}), nullptr);
  EXPECT_TRUE(commands.sink.wait_for_text("SIZE=50 120"));
  EXPECT_EQ(commands.call("term_ack", {{"events", 3}}), nullptr);
  // Mode 0644 lacks the execute bit, so starting it fails with error 13. The temporary home is not
  // enrolled, so policy does not refuse codex first.
  ScopedEnv codex("Orvane_CODEX", commands.home.write("codex", "text", 0644).string());
  EXPECT_EQ(commands.error("term_open", {{"cols", 80}, {"rows", 24}, {"tool", "codex"}}),
            "Permission denied (os error 13)");
}

TEST(AgentCommands, FailureTextsReachThePageAsTheyAre) {
  Commands commands;
  EXPECT_EQ(commands.error("open_url", {{"url", "file:///etc/passwd"}}), "blocked non-http URL");
  // PATH now names only the empty home, so the https address passes the scheme check and then
  // fails because no program to open it is found.
  ScopedEnv path("PATH", commands.home.str());
  EXPECT_EQ(commands.error("open_url", {{"url", "https://example.com"}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(commands.error("open_login_terminal", json::object()),
            "No such file or directory (os error 2)");
  // The script prints its second argument in brackets. The result shows that the prompt arrives
  // there as one argument, space included, and that the newline added by echo is removed.
  ScopedEnv agent("Orvane_CLAUDE",
                  commands.home.write("claude", "#!/bin/sh\necho \"[$2]\"\n", 0755).string());
  EXPECT_EQ(commands.call("run_agent", {{"prompt", "hi there"}}), "[hi there]");
}

}  // namespace
}  // namespace orvane::app
