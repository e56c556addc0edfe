#include "common/agent_launch.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "common/testing/temp_dir.hpp"

namespace orvane {
namespace {

using nlohmann::json;

std::map<std::string, std::string> as_map(const std::vector<std::string>& env) {
  std::map<std::string, std::string> out;
  for (const auto& entry : env) {
    const auto eq = entry.find('=');
    EXPECT_TRUE(out.emplace(entry.substr(0, eq), entry.substr(eq + 1)).second)
        << "duplicate " << entry;
  }
  return out;
}

// Each platform's own folders, and none of another's.
TEST(AgentEnvironment, PathPrefixIsThePlatformsOwn) {
#if defined(__APPLE__)
  EXPECT_EQ(agent_path_prefix(), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:");
#else
  EXPECT_EQ(agent_path_prefix(), "/usr/local/bin:/usr/bin:/bin:");
#endif
}

TEST(AgentEnvironment, TermAndPathPrefix) {
  const std::string prefix(agent_path_prefix());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"PATH=/host/bin", "TERM=dumb", "KEEP=1"}, prefix + "/host/bin"},
      {{"KEEP=1"}, prefix},
      {{"PATH=", "KEEP=1"}, prefix},
  };
  for (const auto& [host, path] : cases) {
    auto env = as_map(agent_environment("claude", json::object(), host));
    EXPECT_EQ(env["PATH"], path);
    EXPECT_EQ(env["TERM"], "xterm-256color");
    EXPECT_EQ(env["COLORTERM"], "truecolor");
    EXPECT_EQ(env["KEEP"], "1");
  }
}

TEST(AgentEnvironment, CredentialsByToolAndTokenForm) {
  const std::string oauth = "sk-ant-oat01-abcdef";
  struct Case {
    const char* tool;
    json config;
    std::map<std::string, std::string> expected;  // "" = must be unset
  } cases[] = {
      {"claude",
       {{"agentToken", oauth}},
       {{"CLAUDE_CODE_OAUTH_TOKEN", oauth}, {"ANTHROPIC_API_KEY", "inherited"}}},
      {"claude",
       {{"agentToken", "sk-ant-oat"}},
       {{"CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-oat"}, {"ANTHROPIC_API_KEY", "inherited"}}},
      {"claude",
       {{"agentToken", "sk-ant-oa"}},
       {{"ANTHROPIC_API_KEY", "sk-ant-oa"}, {"CLAUDE_CODE_OAUTH_TOKEN", ""}}},
      {"claude",
       {{"agentToken", "sk-ant-api03-xyz"}, {"authMethod", "oauth"}},
       {{"ANTHROPIC_API_KEY", "sk-ant-api03-xyz"}, {"CLAUDE_CODE_OAUTH_TOKEN", ""}}},
      {"claude", {{"agentToken", "SK-ANT-OAT01-x"}}, {{"ANTHROPIC_API_KEY", "SK-ANT-OAT01-x"}}},
      {"claude", {{"agentToken", ""}}, {{"ANTHROPIC_API_KEY", "inherited"}}},
      {"claude", {{"agentToken", 12345678901}}, {{"ANTHROPIC_API_KEY", "inherited"}}},
      {"claude",
       {{"openaiToken", "o"}, {"githubToken", "g"}},
       {{"OPENAI_API_KEY", ""}, {"GH_TOKEN", ""}, {"GITHUB_TOKEN", ""}}},
      {"codex",
       {{"openaiToken", "sk-openai"}, {"agentToken", oauth}},
       {{"OPENAI_API_KEY", "sk-openai"},
        {"CLAUDE_CODE_OAUTH_TOKEN", ""},
        {"ANTHROPIC_API_KEY", "inherited"}}},
      {"copilot", {{"githubToken", "ghp_1"}}, {{"GH_TOKEN", "ghp_1"}, {"GITHUB_TOKEN", "ghp_1"}}},
      {"copilot", {{"githubToken", nullptr}}, {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", ""}}},
  };
  for (const auto& c : cases) {
    auto env = as_map(agent_environment(c.tool, c.config, {"ANTHROPIC_API_KEY=inherited"}));
    for (const auto& [name, value] : c.expected) {
      if (value.empty()) {
        EXPECT_EQ(env.count(name), 0u) << c.tool << " " << c.config << " " << name;
      } else {
        EXPECT_EQ(env[name], value) << c.tool << " " << c.config << " " << name;
      }
    }
  }
}

TEST(AgentArguments, ContinueOnlyForClaudeAfterASession) {
  const std::tuple<const char*, json, bool> cases[] = {
      {"claude", {{"hadSession", true}}, true},    {"claude", {{"hadSession", false}}, false},
      {"claude", {{"hadSession", "true"}}, false}, {"claude", {{"hadSession", 1}}, false},
      {"claude", json::object(), false},           {"claude", json::array(), false},
      {"codex", {{"hadSession", true}}, false},    {"copilot", {{"hadSession", true}}, false},
  };
  for (const auto& [tool, config, continues] : cases) {
    EXPECT_EQ(agent_arguments(tool, config, true),
              continues ? std::vector<std::string>{"--continue"} : std::vector<std::string>{})
        << tool << " " << config;
    // Nothing to continue: claude starts a new conversation.
    EXPECT_EQ(agent_arguments(tool, config, false), std::vector<std::string>{}) << tool;
  }
}

TEST(ClaudeHasConversation, ATranscriptInTheFolderNamedAfterTheDirectory) {
  testing::TempDir tmp;
  const std::string work = (tmp / "my.project dir").string();
  std::filesystem::create_directories(work);
  const std::string folder = tmp.str() + "/my.project dir";
  std::string named = folder;
  for (char& c : named)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  const std::vector<std::string> home = {"HOME=" + (tmp / "home").string()};
  const std::vector<std::string> config_dir = {"HOME=" + (tmp / "home").string(),
                                               "CLAUDE_CONFIG_DIR=" + (tmp / "conf").string()};

  EXPECT_FALSE(claude_has_conversation(home, work)) << "no folder at all";
  tmp.write("home/.claude/projects/" + named + "/memory/notes.md", "x");
  EXPECT_FALSE(claude_has_conversation(home, work)) << "a folder without a transcript";
  tmp.write("home/.claude/projects/" + named + "/1234.jsonl", "{}");
  EXPECT_TRUE(claude_has_conversation(home, work));
  EXPECT_TRUE(claude_has_conversation(home, work + "/")) << "a trailing slash";
  EXPECT_FALSE(claude_has_conversation(config_dir, work)) << "CLAUDE_CONFIG_DIR comes first";
  tmp.write("conf/projects/" + named + "/5678.jsonl", "{}");
  EXPECT_TRUE(claude_has_conversation(config_dir, work));
  EXPECT_FALSE(claude_has_conversation({}, work)) << "no home";
  EXPECT_FALSE(claude_has_conversation(home, tmp.str())) << "another directory";
}

TEST(AgentWorkingDirectory, HomeElseOurOwn) {
  {
    testing::ScopedEnv home("HOME", "/some/home");
    EXPECT_EQ(agent_working_directory(), "/some/home");
  }
  testing::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(agent_working_directory(), ".");
}

}  // namespace
}  // namespace orvane
