// The agent terminal session with fake agents on real pseudo-terminals.
#include "host/terminal/term.hpp"
#include "common/agent_launch.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "common/testing/http_server.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/terminal/notices.hpp"
#include "host/terminal/session.hpp"
#include "host/terminal/tests/capture_sink.hpp"

namespace orvane::terminal {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CaptureSink;
using testing::ScopedEnv;
using testing::TempDir;

std::string fixture(const std::string& name) {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return std::string(source ? source : ORVANE_SOURCE_DIR_DEFAULT) + "/tests/fixtures/agents/" +
         name;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gone and reaped: a zombie still has its /proc entry.
bool process_gone(int pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

int pid_in(const std::string& text) {
  const auto at = text.find("PID=");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 4));
}

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A home with a configuration file, every agent overridden to a fixture, and
// no credential variables inherited.
struct Host {
  TempDir home;
  ScopedEnv home_var{"HOME", home.str()};
  ScopedEnv claude{"Orvane_CLAUDE", fixture("report")};
  ScopedEnv codex{"Orvane_CODEX", fixture("report")};
  ScopedEnv copilot{"Orvane_COPILOT", fixture("report")};
  ScopedEnv no_oauth{"CLAUDE_CODE_OAUTH_TOKEN", std::nullopt};
  ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv no_openai{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv no_gh{"GH_TOKEN", std::nullopt};
  ScopedEnv no_github{"GITHUB_TOKEN", std::nullopt};
  ScopedEnv hup_file{"FAKE_AGENT_HUP_FILE", (home / "hup").string()};

  void config(const json& value) { home.write(".orvane/config.json", value.dump(2)); }
  // A conversation claude could continue in the home (where it keeps one).
  void claude_conversation() {
    std::string folder = std::filesystem::canonical(home.path()).string();
    for (char& c : folder)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    home.write(".claude/projects/" + folder + "/0000.jsonl", "{}\n");
  }
  json config() { return json::parse(testing::read_file(home / ".orvane/config.json")); }
};

TEST(Term, OpensTheAgentAsConfiguredAndFollowsItToTheEnd) {
  Host host;
  host.config({{"agentToken", "sk-ant-oat01-secret"}, {"hadSession", true}});
  host.claude_conversation();
  CaptureSink sink;
  Term term;
  term.open(sink, 100, 30, std::nullopt);
  ASSERT_TRUE(sink.wait_for_text("READY")) << sink.text();
  EXPECT_EQ(sink.events().at(0).payload, launching_notice("claude"));
  EXPECT_EQ(launching_notice("claude"), "\x1b[2m[Orvane] launching claude\u2026\x1b[0m\r\n");
  const std::string out = sink.text();
  for (const std::string& expected : std::vector<std::string>{
           "ARGC=1 ARGS=[--continue]", "TERM=xterm-256color",
           "PATH=" + std::string(agent_path_prefix()),
           "CLAUDE_CODE_OAUTH_TOKEN=sk-ant-oat01-secret", "ANTHROPIC_API_KEY=<unset>",
           "PWD=" + host.home.str() + "\r\n", "SIZE=30 100"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  EXPECT_EQ(host.config()["hadSession"], true);

  term.resize(132, 40);
  term.input("size\r");
  EXPECT_TRUE(sink.wait_for_text("SIZE=40 132")) << sink.text();
  term.input("hello w\xC3\xB6rld\r");
  EXPECT_TRUE(sink.wait_for_text("GOT[hello w\xC3\xB6rld]")) << sink.text();

  term.input("exit3\r");
  ASSERT_TRUE(sink.wait_for_count("term-exit", 1));
  std::this_thread::sleep_for(200ms);
  const auto events = sink.events();
  EXPECT_EQ(sink.count("term-exit"), 1);
  EXPECT_EQ(events.back().name, "term-exit");
  EXPECT_TRUE(events.back().payload.is_null());

  // The ended session stays in place: resizing works, and writing fails once
  // the closed terminal refuses more.
  EXPECT_NO_THROW(term.resize(80, 24));
  std::string error;
  for (int i = 0; i < 64 && error.empty(); ++i) {
    try {
      term.input(std::string(16384, 'x'));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "Input/output error (os error 5)");
}

TEST(Term, ToolChoiceContinueAndSessionMark) {
  struct Case {
    std::optional<std::string> tool;
    json config;
    std::string id;
    std::string args;
    bool conversation = true;  // claude has one to continue
  } cases[] = {
      {std::nullopt, {{"hadSession", true}}, "claude", "ARGC=1 ARGS=[--continue]"},
      {std::nullopt, {{"hadSession", true}}, "claude", "ARGC=0 ARGS=[]", false},
      {"claude", {{"hadSession", false}}, "claude", "ARGC=0 ARGS=[]"},
      {"claude", {{"hadSession", "true"}}, "claude", "ARGC=0 ARGS=[]"},
      {"claude", json::object(), "claude", "ARGC=0 ARGS=[]"},
      {"Codex", {{"hadSession", true}}, "claude", "ARGC=1 ARGS=[--continue]"},
      {"codex", {{"hadSession", true}, {"openaiToken", "sk-o"}}, "codex", "OPENAI_API_KEY=sk-o"},
      {"codex", json::object(), "codex", "ARGC=0 ARGS=[]"},
      {"copilot", {{"githubToken", "ghp"}}, "copilot", "GH_TOKEN=ghp\r\nGITHUB_TOKEN=ghp"},
      {"claude", {{"agentToken", "123456789"}}, "claude", "ANTHROPIC_API_KEY=123456789"},
  };
  Host host;
  Term term;
  for (const auto& c : cases) {
    host.config(c.config);
    std::filesystem::remove_all(host.home / ".claude");
    if (c.conversation) host.claude_conversation();
    CaptureSink sink;
    term.open(sink, 80, 24, c.tool);
    ASSERT_TRUE(sink.wait_for_text("READY")) << sink.text();
    EXPECT_EQ(sink.events().at(0).payload, launching_notice(c.id));
    EXPECT_NE(sink.text().find(c.args), std::string::npos) << c.args << "\n" << sink.text();
    EXPECT_EQ(host.config()["hadSession"], true);
    term.input("exit\r");
    EXPECT_TRUE(sink.wait_for_count("term-exit", 1));
  }
}

TEST(Term, WithoutHomeTheAgentStartsInOurDirectory) {
  Host host;
  ScopedEnv no_home("HOME", std::nullopt);
  CaptureSink sink;
  Term term;
  term.open(sink, 80, 24, "claude");
  ASSERT_TRUE(sink.wait_for_text("READY"));
  EXPECT_NE(sink.text().find("PWD=" + std::filesystem::current_path().string() + "\r\n"),
            std::string::npos)
      << sink.text();
}

TEST(Term, InputAndResizeWithoutASessionDoNothing) {
  Term term;
  EXPECT_NO_THROW(term.input("ignored\r"));
  EXPECT_NO_THROW(term.resize(80, 24));
  EXPECT_EQ(term.agent_pid(), std::nullopt);
}

// An agent that did not start must not leave the earlier one taking the
// prompts meant for it: the earlier session ends, and input goes nowhere.
TEST(Term, FailedOpenEndsTheEarlierSession) {
  struct Failure {
    const char* name;
    const char* variable;
    std::string value;  // "" = unset
    std::optional<std::string> tool;
    std::string error;
  };
  Host host;
  const Failure failures[] = {
      {"not installed", "Orvane_CODEX", "", "codex", "codex CLI not found"},
      {"not executable", "Orvane_COPILOT", host.home.write("not-executable", "x", 0644).string(),
       "copilot", "Permission denied (os error 13)"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    CaptureSink sink;
    Term term;
    term.open(sink, 80, 24, "claude");
    ASSERT_TRUE(sink.wait_for_text("READY"));
    const int pid = *term.agent_pid();

    ScopedEnv variable(f.variable, f.value.empty() ? std::nullopt : std::optional(f.value));
    const auto before = sink.size();
    EXPECT_EQ(error_of([&] { term.open(sink, 80, 24, f.tool); }), f.error);
    const auto events = sink.events();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events[before].payload, launching_notice(*f.tool));
    EXPECT_EQ(term.agent_pid(), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 8s));
    EXPECT_NO_THROW(term.input("lost\r"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.text(before).find("GOT[lost]"), std::string::npos);
  }
}

TEST(Term, AllowListDecidesForCodexAndCopilotOnly) {
  Host host;
  testing::HttpServer only_claude;
  only_claude.answer_others({200, R"({"allowedTools":["claude"]})"});
  host.config({{"serverUrl", only_claude.url()}, {"installToken", "tok"}});
  CaptureSink sink;
  Term term;
  EXPECT_EQ(error_of([&] { term.open(sink, 80, 24, "copilot"); }),
            "copilot not permitted by policy");
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink.events()[0].payload,
            "\x1b[31m[Orvane] copilot is not permitted by your organization's policy.\x1b[0m\r\n");
  EXPECT_EQ(term.agent_pid(), std::nullopt);

  // claude is never checked, even with an empty list.
  testing::HttpServer none_allowed;
  none_allowed.answer_others({200, R"({"allowedTools":[]})"});
  host.config({{"serverUrl", none_allowed.url()}, {"installToken", "tok"}});
  term.open(sink, 80, 24, "claude");
  EXPECT_TRUE(sink.wait_for_text("READY"));
  EXPECT_TRUE(none_allowed.seen().empty());
  EXPECT_EQ(error_of([&] { term.open(sink, 80, 24, "codex"); }), "codex not permitted by policy");

  // Not enrolled: no request, codex starts.
  host.config({{"serverUrl", none_allowed.url()}});
  CaptureSink codex_sink;
  term.open(codex_sink, 80, 24, "codex");
  EXPECT_TRUE(codex_sink.wait_for_text("READY"));
  EXPECT_EQ(none_allowed.seen().size(), 1u);
}

// A character cut by the end of a read is held for the next one, never
// replaced; one the agent never finishes is replaced when its terminal closes.
TEST(Term, CharactersSplitAcrossReadsArriveWhole) {
  Host host;
  ScopedEnv agent("Orvane_CLAUDE", fixture("split-utf8"));
  CaptureSink sink;
  Term term;
  term.open(sink, 80, 24, std::nullopt);
  ASSERT_TRUE(sink.wait_for_count("term-exit", 1));
  const std::string text = sink.text();
  EXPECT_NE(text.find("a\u00E9b\u20ACc\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("whole \u00E9 \u20AC\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\uFFFD"), std::string::npos) << text;
  for (const auto& event : sink.events()) {
    if (event.name == "term-data") EXPECT_TRUE(event.payload.is_string());
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.count("term-exit"), 1);
}

// What waits for the agent to read comes in a read of its own, also when the
// agent is busy as the text arrives; input after it keeps its order.
TEST(Term, AfterReadInputArrivesInAReadOfItsOwn) {
  for (const char* busy : {"0", "400"}) {
    SCOPED_TRACE(std::string("busy for ") + busy + " ms");
    Host host;
    ScopedEnv agent("Orvane_CLAUDE", fixture("keys"));
    ScopedEnv busy_ms("KEYS_BUSY_MS", busy);
    CaptureSink sink;
    Term term;
    term.open(sink, 80, 24, std::nullopt);
    ASSERT_TRUE(sink.wait_for_text("READY"));
    const std::string paste = "\x1b[200~a prompt\nof two lines\x1b[201~";
    term.input(paste, "\r");
    term.input("x");
    ASSERT_TRUE(wait_until([&] { return sink.text().find("x\"]") != std::string::npos; }, 10s))
        << sink.text();
    const std::string text = sink.text();
    const auto pasted = text.find(R"(KEY["\u001b[200~a prompt\nof two lines\u001b[201~"])");
    const auto enter = text.find(R"(KEY["\r)");
    ASSERT_NE(pasted, std::string::npos) << text;
    ASSERT_NE(enter, std::string::npos) << text;
    EXPECT_LT(pasted, enter);
  }
}

// Replacing a session hangs the earlier agent up and silences it.
TEST(Term, ReplacedSessionIsHungUpAndSilenced) {
  Host host;
  const int baseline_threads = thread_count();
  {
    CaptureSink sink;
    Term term;
    struct Earlier {
      const char* fixture;
      const char* marker;
      bool records_hup;
    } earlier_agents[] = {{"ticker", "tick-", true}, {"stubborn", "stubborn-", false}};
    for (const auto& earlier : earlier_agents) {
      ScopedEnv agent("Orvane_CLAUDE", fixture(earlier.fixture));
      std::filesystem::remove(host.home / "hup");
      const auto start = sink.size();
      const int exits_before = sink.count("term-exit");
      term.open(sink, 80, 24, std::nullopt);
      ASSERT_TRUE(sink.wait_for_text(std::string(earlier.marker))) << earlier.fixture;
      const int earlier_pid = pid_in(sink.text(start));
      ASSERT_GT(earlier_pid, 0);

      ScopedEnv next("Orvane_CLAUDE", fixture("report"));
      const auto replaced_at = sink.size();
      term.open(sink, 80, 24, std::nullopt);
      const auto opened_at = sink.size();

      // Nothing of the earlier agent after the new launching notice.
      const auto events = sink.events();
      std::size_t notice = replaced_at;
      while (notice < events.size() && events[notice].payload != launching_notice("claude"))
        ++notice;
      ASSERT_LT(notice, events.size());
      EXPECT_TRUE(wait_until([&] { return process_gone(earlier_pid); }, 8s)) << earlier.fixture;
      if (earlier.records_hup) {
        EXPECT_EQ(testing::read_file(host.home / "hup"), "hup\n");
      }
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(sink.text(notice).find(earlier.marker), std::string::npos) << sink.text(notice);
      EXPECT_EQ(sink.count("term-exit"), exits_before)
          << "the earlier session's exit is not emitted";
      EXPECT_GE(opened_at, notice);

      // The new agent may already have spoken before open() returned.
      ASSERT_TRUE(wait_until([&] { return sink.text(notice).find("READY") != std::string::npos; }));
      term.input("exit\r");
      ASSERT_TRUE(sink.wait_for_count("term-exit", exits_before + 1));
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(sink.count("term-exit"), exits_before + 1);
    }
  }
  EXPECT_TRUE(wait_until([&] { return thread_count() <= baseline_threads; }, 8s))
      << thread_count() << " threads, " << baseline_threads << " before";
}

// Closing the window must not wait for an agent that ignores the hang-up: the
// session is silenced and released at once, and destroying the state after it
// waits for nothing.
TEST(Term, HangUpForExitHoldsNothing) {
  Host host;
  ScopedEnv agent("Orvane_CLAUDE", fixture("stubborn"));
  CaptureSink sink;
  int pid = -1;
  {
    Term term;
    term.open(sink, 80, 24, std::nullopt);
    ASSERT_TRUE(sink.wait_for_text("stubborn-"));
    pid = pid_in(sink.text(0));
    ASSERT_GT(pid, 0);
    term.hang_up_for_exit();
    // Returned while the stubborn agent still runs: nothing waited for it.
    EXPECT_FALSE(process_gone(pid));
    EXPECT_EQ(term.agent_pid(), std::nullopt);
    const auto silenced_at = sink.size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.size(), silenced_at) << "events after the hang-up";
  }
  // The destructor had no session to wait for; the agent was not killed by it.
  EXPECT_FALSE(process_gone(pid));
  // The session's own threads still end it after the grace, as a hang-up does.
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 15s));
}

TEST(Term, InputNeverBlocksAndKeepsItsOrder) {
  Host host;
  ScopedEnv agent("Orvane_CLAUDE", fixture("slow-reader"));
  ScopedEnv go("FAKE_AGENT_GO_FILE", (host.home / "go").string());
  ScopedEnv out("FAKE_AGENT_OUT_FILE", (host.home / "received").string());
  const std::string first(300000, 'a'), second = "X", third(300000, 'b');
  ScopedEnv bytes("FAKE_AGENT_BYTES", std::to_string(first.size() + second.size() + third.size()));
  CaptureSink sink;
  Term term;
  term.open(sink, 80, 24, std::nullopt);
  ASSERT_TRUE(sink.wait_for_text("READY"));

  // The agent reads nothing yet: a blocking write would never return.
  auto writes = std::async(std::launch::async, [&] {
    term.input(first);
    term.input(second);
    term.input(third);
  });
  ASSERT_EQ(writes.wait_for(10s), std::future_status::ready) << "term_input blocked";
  writes.get();
  host.home.write("go", "");
  ASSERT_TRUE(sink.wait_for_text("DONE", 20s));
  EXPECT_TRUE(testing::read_file(host.home / "received") == first + second + third);
}

// Flow control: once the page acknowledges, a flooding agent is held in its
// terminal while the page is behind, and let go as the page catches up.
TEST(Term, AcknowledgingPageHoldsAFloodingAgent) {
  Host host;
  ScopedEnv agent("Orvane_CLAUDE", fixture("flood"));
  CaptureSink sink;
  Term term;
  term.open(sink, 80, 24, std::nullopt);
  ASSERT_TRUE(sink.wait_for_text("READY"));
  term.acknowledge(2);  // the page has shown the notice and READY, nothing more

  // The reader stops just above the high watermark and stays there: at most
  // one event past the mark on top, and the two acknowledged events (READY and
  // perhaps the flood's first).
  const auto shown = [&] { return sink.text().size(); };
  const auto wait_for_bytes = [&](std::size_t bytes) {
    for (int i = 0; i < 1000 && shown() < bytes; ++i) std::this_thread::sleep_for(10ms);
    return shown() >= bytes;
  };
  ASSERT_TRUE(wait_for_bytes(kAckHighWatermark));
  std::this_thread::sleep_for(300ms);
  const std::size_t held = shown();
  EXPECT_LE(held, kAckHighWatermark + 3 * kEventSize);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shown(), held) << "the reader went on without acknowledgements";

  // Acknowledging lets it go on.
  term.acknowledge(static_cast<std::uint64_t>(sink.count("term-data")));
  EXPECT_TRUE(wait_for_bytes(held + kAckHighWatermark));
}

// Every byte arrives, whether the page acknowledges what it shows or never does.
TEST(Term, FloodArrivesWholeWithOrWithoutAcknowledgements) {
  const std::size_t total = 2 * 1024 * 1024;
  for (const bool acknowledges : {true, false}) {
    SCOPED_TRACE(acknowledges ? "acknowledging page" : "page that never acknowledges");
    Host host;
    ScopedEnv agent("Orvane_CLAUDE", fixture("flood"));
    ScopedEnv bytes("FAKE_AGENT_FLOOD_BYTES", std::to_string(total));
    CaptureSink sink;
    Term term;
    term.open(sink, 80, 24, std::nullopt);
    std::atomic<bool> done{false};
    std::thread page([&] {
      std::size_t shown = 0;
      while (!done) {
        const auto now = sink.size();
        if (acknowledges && now > shown) term.acknowledge(now - shown);
        shown = now;
        std::this_thread::sleep_for(2ms);
      }
    });
    const bool finished = sink.wait_for_text("DONE", 30s);
    done = true;
    page.join();
    ASSERT_TRUE(finished);
    const auto text = sink.text();
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), 'x')), total);
  }
}

}  // namespace
}  // namespace orvane::terminal
