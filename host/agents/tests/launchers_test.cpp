/*
 * Exercises the one-shot agent run and the URL opener with small shell scripts in place of the
 * real programs. For run_agent, the override variable points at a script whose output, exit status
 * and view of its surroundings are then checked. For open_url, fake openers on PATH record the
 * address they get, which shows what is passed on and what is refused. The last test also checks
 * that detached children are reaped.
 */
#include "host/agents/launchers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/agents/tests/launcher_fixtures.hpp"

namespace orvane::agents {
namespace {

using namespace std::chrono_literals;
using namespace orvane::agents::testing_support;
using testing::ScopedEnv;
using testing::TempDir;

// ---- run_agent -------------------------------------------------------------

struct FakeClaude {
  // Must come before override_var: members are initialized in declaration order, and that one's
  // initializer writes the script into dir.
  TempDir dir;
  ScopedEnv override_var;
  explicit FakeClaude(const std::string& script)
      : override_var("Orvane_CLAUDE", dir.write("claude", "#!/bin/sh\n" + script, 0755).string()) {}
};

TEST(RunAgent, AnswersAndFailuresFromTheAgentsOutput) {
  struct Case {
    const char* script;
    std::optional<std::string> answer;
    std::string failure;
  } cases[] = {
      {"printf '  \\n the answer \\n\\n'", "the answer", ""},
      {"printf ' \\t\\n'", "", ""},
      {"printf 'caf\\351\\n'", "caf\xEF\xBF\xBD", ""},
      {"printf 'out\\n'; printf 'bad thing\\n' >&2; exit 1", std::nullopt, "bad thing\nout"},
      {"printf ' err '>&2; exit 7", std::nullopt, "err"},
      {"printf partial; kill -9 $$", std::nullopt, "partial"},
  };
  for (const auto& c : cases) {
    FakeClaude claude(c.script);
    if (c.answer) {
      EXPECT_EQ(run_agent("hi"), *c.answer) << c.script;
    } else {
      EXPECT_EQ(failure_of([] { run_agent("hi"); }), c.failure) << c.script;
    }
  }
}

TEST(RunAgent, RunsWithDashPThePromptOurEnvironmentDirectoryAndEmptyInput) {
  // The shell's printf repeats '%s|' for each argument, so the answer is a list of fields starting
  // with the argument count, 2. cat copies standard input, so anything waiting there would appear
  // just before "end".
  FakeClaude claude(
      "printf '%s|' \"$#\" \"$1\" \"$2\" \"$PWD\" \"${ANTHROPIC_API_KEY-unset}\" "
      "\"${MARKER}\"; cat; printf end");
  ScopedEnv marker("MARKER", "from-host");
  ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
  // Spaces, quotes, a substitution and a newline must arrive unchanged in the one argument after
  // -p.
  const std::string prompt = "multi word; $(not run) 'quoted'\nline";
  EXPECT_EQ(run_agent(prompt), "2|-p|" + prompt + "|" + std::filesystem::current_path().string() +
                                   "|unset|from-host|end");
}

TEST(RunAgent, MissingOrUnstartableAgent) {
  TempDir home;
  ScopedEnv home_var("HOME", home.str());
  {
    ScopedEnv override_var("Orvane_CLAUDE", std::nullopt);
    // The agent may really be installed in one of these places, and then it would be found despite
    // the empty home.
    if (!std::filesystem::exists("/opt/homebrew/bin/claude") &&
        !std::filesystem::exists("/usr/local/bin/claude")) {
      EXPECT_EQ(failure_of([] { run_agent("x"); }),
                "claude CLI not found \u2014 paste an OAuth token or API key in setup");
    }
  }
  // Mode 0644 makes a file that exists but cannot be executed: find_tool accepts it, and the
  // failure comes only when it is started.
  ScopedEnv override_var("Orvane_CLAUDE", home.write("claude", "not a program", 0644).string());
  EXPECT_EQ(failure_of([] { run_agent("x"); }), "Permission denied (os error 13)");
}

// ---- open_url ----------------------------------------------------------------

TEST(OpenUrl, OnlyLowerCaseHttpAndHttpsReachTheOpener) {
  FakePrograms fakes{"xdg-open", "open"};
  // The prefix is compared byte by byte, so capitals, a leading space and the incomplete "http:/"
  // are all refused.
  const char* blocked[] = {"HTTPS://example.com",
                           "Http://example.com",
                           "mailto:a@example.com",
                           "file:///etc/passwd",
                           "javascript:alert(1)",
                           " https://example.com",
                           "",
                           "http:/",
                           "ftp://example.com"};
  for (const char* url : blocked)
    EXPECT_EQ(failure_of([&] { open_url(url); }), "blocked non-http URL") << url;
  // An opener runs on its own after open_url returns, so one started by mistake gets a moment to
  // leave its record.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(fakes.dir / "bin/xdg-open.args"));

  const char* accepted[] = {"http://", "https://example.com/a b?c=d&e='$(x)'"};
  for (const char* url : accepted) {
    std::filesystem::remove(fakes.dir / "bin/xdg-open.args");
    open_url(url);
    EXPECT_EQ(fakes.args_of(url_opener()), std::vector<std::string>{url});
  }
}

TEST(OpenUrl, OpenerThatCannotStartIsAnOsErrorAndNoZombiesAreLeft) {
  {
    TempDir empty;
    ScopedEnv path("PATH", empty.str());
    EXPECT_EQ(failure_of([] { open_url("https://example.com"); }),
              "No such file or directory (os error 2)");
  }
  FakePrograms fakes{"xdg-open", "open"};
  for (int i = 0; i < 5; ++i) open_url("https://example.com/" + std::to_string(i));
  // Waits until at least one opener has run; otherwise the count below could be zero simply
  // because no child had ended yet.
  fakes.args_of(url_opener());
  int zombies = 0;
  // A child that has just ended is briefly a zombie until it is reaped, so the count gets up to
  // 200 rounds of 10 ms, about two seconds, to reach zero.
  for (int i = 0; i < 200 && (zombies = zombie_children()) > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zombies, 0);
}

}  // namespace
}  // namespace orvane::agents
