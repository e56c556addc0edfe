#include "host/agents/launchers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/agents/agent_error.hpp"
#include "host/common/process.hpp"
#include "host/common/testing/temp_dir.hpp"

namespace orvane::agents {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const AgentError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Waits for a file written by a program we did not wait for.
std::string wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return testing::read_file(file);
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

// Children of this process that have ended but were never reaped.
int zombie_children() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' &&
        ppid == ::getpid())
      ++count;
  }
  return count;
}

// Fake programs on PATH that record their arguments (NUL-separated) in a file.
struct FakePrograms {
  TempDir dir;
  std::unique_ptr<testing::ScopedPathPrefix> path;
  FakePrograms(std::initializer_list<const char*> names) {
    for (const char* name : names)
      dir.write(std::string("bin/") + name,
                "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" "
                "\"$0.args\"\n",
                0755);
    path = std::make_unique<testing::ScopedPathPrefix>(dir.str() + "/bin");
  }
  std::vector<std::string> args_of(const char* name) {
    return split_nul(wait_for_file(dir / (std::string("bin/") + name + ".args")));
  }
};

// ---- run_agent -------------------------------------------------------------

struct FakeClaude {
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
  FakeClaude claude(
      "printf '%s|' \"$#\" \"$1\" \"$2\" \"$PWD\" \"${ANTHROPIC_API_KEY-unset}\" "
      "\"${MARKER}\"; cat; printf end");
  ScopedEnv marker("MARKER", "from-host");
  ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
  const std::string prompt = "multi word; $(not run) 'quoted'\nline";
  EXPECT_EQ(run_agent(prompt), "2|-p|" + prompt + "|" + std::filesystem::current_path().string() +
                                   "|unset|from-host|end");
}

TEST(RunAgent, MissingOrUnstartableAgent) {
  TempDir home;
  ScopedEnv home_var("HOME", home.str());
  {
    ScopedEnv override_var("Orvane_CLAUDE", std::nullopt);
    if (!std::filesystem::exists("/opt/homebrew/bin/claude") &&
        !std::filesystem::exists("/usr/local/bin/claude")) {
      EXPECT_EQ(failure_of([] { run_agent("x"); }),
                "claude CLI not found \u2014 paste an OAuth token or API key in setup");
    }
  }
  ScopedEnv override_var("Orvane_CLAUDE", home.write("claude", "not a program", 0644).string());
  EXPECT_EQ(failure_of([] { run_agent("x"); }), "Permission denied (os error 13)");
}

// ---- open_url ----------------------------------------------------------------

TEST(OpenUrl, OnlyLowerCaseHttpAndHttpsReachTheOpener) {
  FakePrograms fakes{"xdg-open", "open"};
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
  fakes.args_of(url_opener());
  int zombies = 0;
  for (int i = 0; i < 200 && (zombies = zombie_children()) > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zombies, 0);
}

// ---- open_login_terminal -------------------------------------------------------

// The shell command inside `do script "..."`, with the AppleScript escapes undone.
std::string do_script_command(const std::string& script) {
  const std::string start = "do script \"";
  const auto begin = script.find(start) + start.size();
  std::string out;
  for (std::size_t i = begin; i < script.size(); ++i) {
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
    EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
  }
}

TEST(OpenLoginTerminal, FallsBackToTheBareNameAndReportsAMissingScriptRunner) {
  TempDir home;
  ScopedEnv home_var("HOME", home.str());
  ScopedEnv override_var("Orvane_CLAUDE", std::nullopt);
  if (!std::filesystem::exists("/opt/homebrew/bin/claude") &&
      !std::filesystem::exists("/usr/local/bin/claude")) {
    FakePrograms fakes{"osascript"};
    open_login_terminal();
    EXPECT_EQ(fakes.args_of("osascript").at(1), login_script("claude"));
  }
  ScopedEnv path("PATH", home.str());
  EXPECT_EQ(failure_of([] { open_login_terminal(); }), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::agents
