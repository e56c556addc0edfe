/*
 * Checks the two levels of quoting in the macOS sign-in script. Whole scripts are first compared
 * with expected text. Then a fake osascript records the script it is given, the shell command is
 * taken back out of it and run with sh, and the fake agent reports the path it was started under.
 * The last test covers the fallback name and a script runner that cannot start.
 */
#include "host/agents/darwin/login_terminal.hpp"

#include <gtest/gtest.h>

#include "common/process.hpp"
#include "host/agents/tests/launcher_fixtures.hpp"

namespace orvane::agents::darwin {
namespace {

using namespace orvane::agents::testing_support;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
namespace testing = orvane::testing;

// ---- open_login_terminal -------------------------------------------------------

// The shell command inside `do script "..."`, with the AppleScript escapes undone.
std::string do_script_command(const std::string& script) {
  const std::string start = "do script \"";
  const auto begin = script.find(start) + start.size();
  std::string out;
  for (std::size_t i = begin; i < script.size(); ++i) {
    // A backslash only announces the next character, which is copied as it stands, so an escaped
    // quote does not end the string.
    if (script[i] == '\\') {
      out += script[++i];
    } else if (script[i] == '"') {
      break;
    } else {
      out += script[i];
    }
  }
  return out;
}

TEST(LoginScript, QuotesForTheShellThenForAppleScript) {
  // For /x/it's the shell form is '/x/it'\''s', and the AppleScript step then doubles its one
  // backslash.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin/claude", "/usr/local/bin/claude"},
      {"claude", "claude"},
      {"/Users/a b/.local/bin/claude", "'/Users/a b/.local/bin/claude'"},
      {"/x/it's", "'/x/it'\\\\''s'"},
      {"/x/\"q\"", "'/x/\\\"q\\\"'"},
      {"/x/back\\slash", "'/x/back\\\\slash'"},
      {"/x/$(y)", "'/x/$(y)'"},
  };
  for (const auto& [path, inserted] : cases) {
    EXPECT_EQ(login_script(path),
              "tell application \"Terminal\"\nactivate\ndo script \"" + inserted + "\"\nend tell")
        << path;
  }
}

TEST(OpenLoginTerminal, TheScriptRunsTheWholePathAsOneCommandWord) {
  const char* home_names[] = {"my home", "it's \"quoted\" \\ $(touch pwned) `x` ;&|<>*?"};
  for (const char* name : home_names) {
    TempDir root;
    const std::string home = (root / name).string();
    ScopedEnv home_var("HOME", home);
    ScopedEnv override_var("Orvane_CLAUDE", std::nullopt);
    // The fake agent writes the name it was started by to $HOME/../ran, which is root/ran because
    // home is one level below root.
    root.write(std::string(name) + "/.local/bin/claude",
               "#!/bin/sh\nprintf '%s' \"$0\" > \"$HOME/../ran\"\n", 0755);
    FakePrograms fakes{"osascript"};
    open_login_terminal();
    const auto args = fakes.args_of("osascript");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-e");
    EXPECT_EQ(args[1], login_script(home + "/.local/bin/claude"));
    // What Terminal's shell would run.
    const auto result =
        run_captured("sh", {"-c", do_script_command(args[1])}, {std::nullopt, root.str()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(testing::read_file(root / "ran"), home + "/.local/bin/claude");
    // The second name holds $(touch pwned), which would leave this file if the shell expanded the
    // path.
    EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
  }
}

TEST(OpenLoginTerminal, FallsBackToTheBareNameAndReportsAMissingScriptRunner) {
  TempDir home;
  ScopedEnv home_var("HOME", home.str());
  ScopedEnv override_var("Orvane_CLAUDE", std::nullopt);
  // find_tool also looks in two places outside HOME, so the bare name can be expected only where
  // neither exists.
  if (!std::filesystem::exists("/opt/homebrew/bin/claude") &&
      !std::filesystem::exists("/usr/local/bin/claude")) {
    FakePrograms fakes{"osascript"};
    open_login_terminal();
    EXPECT_EQ(fakes.args_of("osascript").at(1), login_script("claude"));
  }
  // PATH is now one empty directory, so osascript cannot be found and the start itself fails.
  ScopedEnv path("PATH", home.str());
  EXPECT_EQ(failure_of([] { open_login_terminal(); }), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::agents::darwin
