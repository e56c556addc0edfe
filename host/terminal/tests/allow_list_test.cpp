/*
 * Checks the policy decision for a tool by running tool_allowed_by_policy against a local HTTP
 * server, together with the form encoding its query string uses. Each policy test builds a Device,
 * which points HOME, USER and PATH at temporary content, writes a configuration there, and then
 * looks at both the verdict and the requests the server saw. The verdict is taken from the
 * server's answer where that is JSON, and from the configuration's cached allowedTools where it is
 * not or where no answer comes.
 */
#include "host/terminal/allow_list.hpp"

#include <gtest/gtest.h>

#include "common/testing/http_server.hpp"
#include "common/testing/temp_dir.hpp"

namespace orvane::terminal {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpAnswer;
using testing::HttpServer;
using testing::ScopedEnv;
using testing::TempDir;

// A home with a configuration file and a fake `hostname` on PATH.
struct Device {
  // Declared first because home_var and the constructor use its path, and so destroyed last, after
  // the variables that point into it.
  TempDir home;
  ScopedEnv home_var{"HOME", home.str()};
  ScopedEnv user{"USER", "jo doe"};
  // A pointer, so that the PATH prefix can be set up in the constructor body, after the fake
  // program has been written.
  std::unique_ptr<testing::ScopedPathPrefix> path;
  Device() {
    // The blanks around the name and the newline must be trimmed, while the inner space and the
    // ampersand must be encoded: the request then carries device=my+host%26co.
    home.write("bin/hostname", "#!/bin/sh\nprintf '  my host&co \\n'\n", 0755);
    path = std::make_unique<testing::ScopedPathPrefix>(home.str() + "/bin");
  }
  void config(const json& value) { home.write(".orvane/config.json", value.dump(2)); }
};

// Letters, digits and the four marks "-._*" stay, a space becomes "+", and other bytes become %XX
// with upper-case digits. Encoding goes byte by byte, so the two UTF-8 bytes of "é" give %C3%A9;
// "~" is encoded too, unlike in plain URL encoding.
TEST(FormEncode, LikeAnHtmlForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-._*AZaz09", "plain-._*AZaz09"},
      {"a b", "a+b"},
      {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
      {"é", "%C3%A9"},
      {"~'!", "%7E%27%21"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_encode(in), out) << in;
}

TEST(AllowList, RequestCarriesUserDeviceAndTokenOnly) {
  Device device;
  HttpServer server;
  server.answer_others({200, R"({"allowedTools":["codex"]})"});
  device.config({{"serverUrl", server.url()}, {"installToken", "tok-123"}, {"tenant", "acme"}});
  EXPECT_TRUE(tool_allowed_by_policy("codex"));
  const auto requests = server.seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/policy?user=jo+doe&device=my+host%26co");
  // The leading line break makes the match start at the beginning of a header line, so the token
  // cannot be found in the request line instead.
  EXPECT_NE(requests[0].head.find("\r\nX-Install-Token: tok-123"), std::string::npos)
      << requests[0].head;
  // The tenant is in the same configuration file but must not appear in the request line or
  // headers.
  EXPECT_EQ(requests[0].head.find("acme"), std::string::npos);
}

TEST(AllowList, UserFallsBackToLognameThenEmpty) {
  struct Case {
    std::optional<std::string> user, logname;
    std::string query_user;
  };
  const Case cases[] = {
      {std::nullopt, "fallback", "fallback"},
      {"bad\xff", "fallback", "fallback"},  // not text: reported as the next name
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Device device;
    // These override the USER that Device has set, and are destroyed before it, so the nested
    // settings unwind in reverse order.
    ScopedEnv user("USER", c.user), logname("LOGNAME", c.logname);
    HttpServer server;
    server.answer_others({200, R"({"allowedTools":["codex"]})"});
    device.config({{"serverUrl", server.url()}, {"installToken", "tok-123"}});
    EXPECT_TRUE(tool_allowed_by_policy("codex"));
    const auto requests = server.seen();
    const std::string label = c.user.value_or("(unset)") + " " + c.logname.value_or("(unset)");
    // An ASSERT would return from the whole test; recording the failure and continuing still runs
    // the other cases and keeps requests[0] from being read when there is none.
    if (requests.size() != 1u) {
      ADD_FAILURE() << label << ": " << requests.size() << " requests";
      continue;
    }
    // Matching up to "&device=" pins the whole user value: with both names unset the target must
    // begin with "/api/policy?user=&device=".
    EXPECT_TRUE(requests[0].target.starts_with("/api/policy?user=" + c.query_user + "&device="))
        << label << ": " << requests[0].target;
  }
}

// A check needs both a server URL and a token that is a non-empty string. Without them every tool
// is allowed, and even a cached empty list is not applied, as the third configuration shows.
TEST(AllowList, DeviceThatIsNotEnrolledIsNotChecked) {
  Device device;
  HttpServer server;
  // An empty list would refuse copilot, so a request made by mistake would change the verdict as
  // well as show up in seen().
  server.answer_others({200, R"({"allowedTools":[]})"});
  const json configs[] = {
      json::object(),
      {{"serverUrl", server.url()}},
      {{"installToken", "t"}, {"allowedTools", json::array()}},
      {{"serverUrl", server.url()}, {"installToken", ""}},
      {{"serverUrl", server.url()}, {"installToken", 5}},
  };
  for (const auto& config : configs) {
    device.config(config);
    EXPECT_TRUE(tool_allowed_by_policy("copilot")) << config;
  }
  EXPECT_TRUE(server.seen().empty());
}

// How the server answers in one case.
enum class Server { Answers, Silent, Absent };

// One row of the decision table; response matters only when server is Answers.
struct Case {
  const char* name;
  Server server;
  HttpAnswer response;
  json cached;  // null: no allowedTools member in the file
  std::string tool;
  bool allowed;
};

TEST(AllowList, ServerAnswerFirstThenTheCachedList) {
  const json none = nullptr;
  const json holds_codex = {"codex", "claude"};
  const json empty = json::array();
  // Three outcomes are told apart. A JSON answer with an allowedTools array decides alone,
  // whatever its status: the 500 with [] refuses codex although the cache holds it. A JSON answer
  // without such an array allows the tool, even over an empty cache, as with the 403. Only an
  // answer that is not JSON, or none at all, leads to the cached list, and there a missing or
  // malformed list refuses.
  const Case cases[] = {
      {"only claude",
       Server::Answers,
       {200, R"({"allowedTools":["claude"]})"},
       holds_codex,
       "codex",
       false},
      {"only claude, copilot",
       Server::Answers,
       {200, R"({"allowedTools":["claude"]})"},
       none,
       "copilot",
       false},
      {"holds it",
       Server::Answers,
       {200, R"({"allowedTools":["claude","copilot"]})"},
       empty,
       "copilot",
       true},
      {"ids are exact",
       Server::Answers,
       {200, R"({"allowedTools":["CODEX", 1, null]})"},
       holds_codex,
       "codex",
       false},
      {"empty array",
       Server::Answers,
       {200, R"({"allowedTools":[]})"},
       holds_codex,
       "codex",
       false},
      {"no member", Server::Answers, {200, R"({"pollSeconds":60})"}, empty, "codex", true},
      {"not an array",
       Server::Answers,
       {200, R"({"allowedTools":"codex"})"},
       empty,
       "copilot",
       true},
      {"error status, JSON",
       Server::Answers,
       {403, R"({"error":"unknown device"})"},
       empty,
       "codex",
       true},
      {"error status, JSON list",
       Server::Answers,
       {500, R"({"allowedTools":[]})"},
       holds_codex,
       "codex",
       false},
      {"not JSON, cached", Server::Answers, {200, "<html>"}, holds_codex, "codex", true},
      // Strict JSON: with a byte-order mark the answer is not JSON, so the cache decides.
      {"byte-order mark, no cache",
       Server::Answers,
       {200, "\xEF\xBB\xBF{\"allowedTools\":[\"codex\"]}"},
       none,
       "codex",
       false},
      {"not JSON, no cache", Server::Answers, {502, "Bad gateway"}, none, "codex", false},
      {"silent, cached", Server::Silent, {}, holds_codex, "codex", true},
      {"silent, cached without it", Server::Silent, {}, holds_codex, "copilot", false},
      {"silent, no cache", Server::Silent, {}, none, "codex", false},
      {"absent, cached", Server::Absent, {}, holds_codex, "codex", true},
      {"absent, empty cache", Server::Absent, {}, empty, "codex", false},
      {"absent, no cache", Server::Absent, {}, none, "copilot", false},
      {"absent, cache not a list", Server::Absent, {}, "codex", "codex", false},
  };
  for (const auto& c : cases) {
    Device device;
    // Stays empty for Absent, where the configuration gets closed_url() instead of a running
    // server's address.
    std::optional<HttpServer> server;
    if (c.server != Server::Absent) server.emplace();
    if (c.server == Server::Answers) server->answer_others(c.response);
    if (c.server == Server::Silent) server->hold_others();
    json config = {{"serverUrl", server ? server->url() : HttpServer::closed_url()},
                   {"installToken", "tok"}};
    // A null must leave the member out altogether; stored as null it would test a malformed list,
    // not a missing one.
    if (!c.cached.is_null()) config["allowedTools"] = c.cached;
    device.config(config);
    // The short limit keeps the silent cases from waiting out the default one, which the other
    // tests use.
    EXPECT_EQ(tool_allowed_by_policy(c.tool, 300ms), c.allowed) << c.name;
    if (server) {
      // Exactly one request, in the silent cases too: the server is asked before the cache is
      // used, and not asked again.
      EXPECT_EQ(server->seen().size(), 1u) << c.name;
    }
  }
}

TEST(AllowList, CheckDoesNotChangeTheCachedList) {
  Device device;
  HttpServer server;
  server.answer_others({200, R"({"allowedTools":["codex"]})"});
  const json config = {
      {"serverUrl", server.url()}, {"installToken", "tok"}, {"allowedTools", {"x"}}};
  device.config(config);
  EXPECT_TRUE(tool_allowed_by_policy("codex"));
  // Comparing parsed values ignores layout, so only a change of content fails: the server's list,
  // which differs from the cached one, must not be stored.
  EXPECT_EQ(json::parse(testing::read_file(device.home / ".orvane/config.json")), config);
}

}  // namespace
}  // namespace orvane::terminal
