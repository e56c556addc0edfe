/*
 * Runs the Linux sign-in launcher against fake terminal emulators that record their arguments.
 * Because PATH holds nothing but the fakes, each test decides which emulators can be started and
 * so which one the launcher reaches. The tests cover the order of preference, awkward characters
 * in the agent's path, the bare fallback name and the error when no emulator starts. The launcher
 * does not wait for its child, so arguments are read through a helper that polls for the record.
 */
#include "host/agents/linux/login_terminal.hpp"

#include <gtest/gtest.h>

#include "common/process.hpp"
#include "host/agents/tests/launcher_fixtures.hpp"

namespace orvane::agents::linux {
namespace {

using namespace orvane::agents::testing_support;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
namespace testing = orvane::testing;

// Fake terminal emulators recording their arguments; PATH holds only them.
struct FakeTerminals {
  TempDir dir;
  // Declared after dir, so it is destroyed first, while the directory it points to still exists.
  std::unique_ptr<ScopedEnv> path;
  FakeTerminals(std::initializer_list<const char*> names)
      : FakeTerminals(std::vector<const char*>(names)) {}
  explicit FakeTerminals(const std::vector<const char*>& names) {
    // Each fake writes to a temporary name and then renames it, so a waiting test never reads half
    // a record. mv is called as /bin/mv because PATH has no other programs.
    for (const char* name : names)
      dir.write(std::string("bin/") + name,
                "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args.tmp\" && /bin/mv \"$0.args.tmp\" "
                "\"$0.args\"\n",
                0755);
    path = std::make_unique<ScopedEnv>("PATH", dir.str() + "/bin");
  }
  std::vector<std::string> args_of(const char* name) {
    return split_nul(wait_for_file(dir / (std::string("bin/") + name + ".args")));
  }
};

struct PreferenceCase {
  std::vector<const char*> installed;
  const char* chosen;
  std::vector<std::string> args;  // with "{}" for the agent's path
};

TEST(LinuxLoginTerminal, TriesTheEmulatorsInOrder) {
  // The emulators are listed in reverse order of preference, and each case drops the one chosen
  // before it, so the next in line must win.
  const PreferenceCase cases[] = {
      {{"xterm", "konsole", "gnome-terminal", "x-terminal-emulator"},
       "x-terminal-emulator",
       {"-e", "{}"}},
      {{"xterm", "konsole", "gnome-terminal"}, "gnome-terminal", {"--", "{}"}},
      {{"xterm", "konsole"}, "konsole", {"-e", "{}"}},
      {{"xterm"}, "xterm", {"-e", "{}"}},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScopedEnv home_var("HOME", home.str()), override_var("Orvane_CLAUDE", std::nullopt);
    const std::string claude = home.write(".local/bin/claude", "#!/bin/sh\n", 0755).string();
    FakeTerminals fakes(c.installed);
    open_login_terminal();
    std::vector<std::string> expected = c.args;
    // The agent's path differs for each temporary home, so it is filled in here: {"-e", "{}"}
    // becomes "-e" and the full path of the fake agent.
    for (auto& arg : expected)
      if (arg == "{}") arg = claude;
    EXPECT_EQ(fakes.args_of(c.chosen), expected) << c.chosen;
  }
}

TEST(LinuxLoginTerminal, ThePathStaysOneCommandWord) {
  const char* home_names[] = {"my home", "it's \"quoted\" \\ $(touch pwned) `x` ;&|<>*?"};
  for (const char* name : home_names) {
    TempDir root;
    // The second name holds quotes, a backslash, a command substitution and shell operators, each
    // of which would split or change the path if a shell read it.
    const std::string home = (root / name).string();
    ScopedEnv home_var("HOME", home), override_var("Orvane_CLAUDE", std::nullopt);
    root.write(std::string(name) + "/.local/bin/claude",
               "#!/bin/sh\nprintf '%s' \"$0\" > \"$HOME/../ran\"\n", 0755);
    // Kept outside the block because the fakes and their PATH end with it, before the recorded
    // command is run.
    std::vector<std::string> args;
    {
      FakeTerminals fakes{"x-terminal-emulator"};
      open_login_terminal();
      args = fakes.args_of("x-terminal-emulator");
    }
    // Exactly two arguments show that the space in "my home" did not split the path.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-e");
    // What the emulator runs: the rest of its command line, passed to exec.
    const auto result = run_captured(args[1], {}, {std::nullopt, root.str()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The fake agent wrote the name it was started by, so this compares the path that was really
    // executed.
    EXPECT_EQ(testing::read_file(root / "ran"), home + "/.local/bin/claude");
    EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
  }
}

TEST(LinuxLoginTerminal, FallsBackToTheBareNameAndReportsNoEmulator) {
  TempDir home;
  ScopedEnv home_var("HOME", home.str()), override_var("Orvane_CLAUDE", std::nullopt);
  if (!std::filesystem::exists("/usr/local/bin/claude") &&
      !std::filesystem::exists("/opt/homebrew/bin/claude")) {
    FakeTerminals fakes{"xterm"};
    open_login_terminal();
    // The fallback name is passed without "./", which leaves the lookup to the terminal's PATH.
    EXPECT_EQ(fakes.args_of("xterm"), (std::vector<std::string>{"-e", "claude"}));
  }
  // With an empty directory as PATH all four emulators fail to start, and the text of the last
  // failure is what the caller sees.
  ScopedEnv path("PATH", home.str());
  EXPECT_EQ(failure_of([] { open_login_terminal(); }), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::agents::linux
