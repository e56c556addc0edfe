/*
 * Pins down how a requested tool name becomes an id and then a path. Most tests build a temporary
 * home with empty overrides, place scripts or links in it, and compare the result of find_tool
 * with the place expected to win. The lookup also covers fixed places outside the home, so
 * expectations that nothing is found are checked only on machines where those places are empty.
 */
#include "host/agents/tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/temp_dir.hpp"

namespace orvane::agents {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A home directory of our own with no overrides set.
struct FakeHome {
  // Must stay first, since the HOME value below is taken from it during initialization.
  TempDir dir;
  ScopedEnv home{"HOME", dir.str()};
  // The overrides are removed so that values from the developer's own environment cannot decide a
  // result.
  ScopedEnv claude{"Orvane_CLAUDE", std::nullopt};
  ScopedEnv codex{"Orvane_CODEX", std::nullopt};
  ScopedEnv copilot{"Orvane_COPILOT", std::nullopt};
  std::string put(const std::string& relative) {
    return dir.write(relative, "#!/bin/sh\n", 0755).string();
  }
};

bool system_has(const char* path) {
  return std::filesystem::exists(path);
}

TEST(ToolId, OnlyExactCodexAndCopilotAreThemselves) {
  // Letter case and trailing spaces matter: "Codex" and "codex " both fall back to claude.
  const std::pair<const char*, const char*> cases[] = {
      {"codex", "codex"},    {"copilot", "copilot"}, {"claude", "claude"}, {"Codex", "claude"},
      {"COPILOT", "claude"}, {"", "claude"},         {"codex ", "claude"}, {"gemini", "claude"},
  };
  for (const auto& [requested, id] : cases) EXPECT_EQ(tool_id(requested), id) << requested;
}

TEST(FindTool, HomePlacesInTableOrderPerTool) {
  // The paths are relative to the home directory, and an empty expected value means that the tool
  // is not found.
  struct Case {
    const char* tool;
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {"claude", {".local/bin/claude", ".claude/local/claude"}, ".local/bin/claude"},
      {"claude", {".claude/local/claude"}, ".claude/local/claude"},
      {"codex", {".codex/bin/codex"}, ".codex/bin/codex"},
      {"codex", {".local/bin/codex", ".codex/bin/codex"}, ".local/bin/codex"},
      {"copilot", {".npm-global/bin/copilot"}, ".npm-global/bin/copilot"},
      {"Claude", {".local/bin/claude"}, ".local/bin/claude"},
      {"anything", {".claude/local/claude", ".local/bin/codex"}, ".claude/local/claude"},
      // Each tool looks only in its own row.
      {"copilot", {".local/bin/codex", ".local/bin/claude"}, ""},
  };
  for (const auto& c : cases) {
    FakeHome home;
    for (const auto& p : c.present) home.put(p);
    const auto found = find_tool(c.tool);
    if (c.expected.empty()) {
      // The copilot row ends with these two system places, and a real install there would be a
      // correct result.
      if (!system_has("/opt/homebrew/bin/copilot") && !system_has("/usr/local/bin/copilot")) {
        EXPECT_EQ(found, std::nullopt);
      }
    } else {
      EXPECT_EQ(found, home.dir.str() + "/" + c.expected) << c.tool;
    }
  }
}

TEST(FindTool, AnyObjectCountsButADanglingLinkDoesNot) {
  FakeHome home;
  // The lookup asks only whether something exists, so even a directory under the agent's name is
  // returned.
  std::filesystem::create_directories(home.dir / ".local/bin/claude");  // a directory
  EXPECT_EQ(find_tool("claude"), home.dir.str() + "/.local/bin/claude");

  home.put("real-codex");
  std::filesystem::create_directories(home.dir / ".local/bin");
  // This link sits in the first codex place but its target does not exist, so the search must go
  // on to the second place, where the link resolves.
  std::filesystem::create_symlink(home.dir / "missing", home.dir / ".local/bin/codex");
  std::filesystem::create_directories(home.dir / ".codex/bin");
  std::filesystem::create_symlink(home.dir / "real-codex", home.dir / ".codex/bin/codex");
  EXPECT_EQ(find_tool("codex"), home.dir.str() + "/.codex/bin/codex");
}

TEST(FindTool, OverrideWinsWhenItExistsAndIsReturnedAsItIs) {
  FakeHome home;
  home.put(".local/bin/codex");
  const std::string own = home.put("elsewhere/my-codex");
  {
    ScopedEnv override_var("Orvane_CODEX", own);
    EXPECT_EQ(find_tool("codex"), own);
  }
  {
    // Relative to the host's working directory, returned unchanged.
    const auto previous = std::filesystem::current_path();
    // A relative override is checked against the working directory, so the test has to move there
    // for the file to be seen.
    std::filesystem::current_path(home.dir.path());
    ScopedEnv override_var("Orvane_CODEX", "elsewhere/my-codex");
    const auto found = find_tool("codex");
    // Moved back before the check, so that the process does not stay in a directory that is about
    // to be removed.
    std::filesystem::current_path(previous);
    EXPECT_EQ(found, "elsewhere/my-codex");
  }
  {
    ScopedEnv override_var("Orvane_CODEX", home.dir.str() + "/missing");
    // An override naming nothing is skipped without an error, and the search continues with the
    // fixed places.
    EXPECT_EQ(find_tool("codex"), home.dir.str() + "/.local/bin/codex");
  }
  {
    // Another tool's override does not apply.
    ScopedEnv override_var("Orvane_COPILOT", own);
    EXPECT_EQ(find_tool("codex"), home.dir.str() + "/.local/bin/codex");
  }
  {
    // Unknown ids take the claude row, including its override.
    ScopedEnv override_var("Orvane_CLAUDE", own);
    // "CODEX" in capitals is not the codex id, so it is the claude override that decides.
    EXPECT_EQ(find_tool("CODEX"), own);
  }
}

TEST(FindTool, WithoutHomeTheHomePlacesAreUnderTheRoot) {
  FakeHome home;
  home.put(".local/bin/claude");
  ScopedEnv no_home("HOME", std::nullopt);
  const auto found = find_tool("claude");
  // With an empty home, "~/.local/bin/claude" becomes "/.local/bin/claude". The remaining places
  // are ruled out before a missing result is expected, because the real machine may have any of
  // them.
  if (system_has("/.local/bin/claude")) {
    EXPECT_EQ(found, "/.local/bin/claude");
  } else if (!system_has("/.claude/local/claude") && !system_has("/opt/homebrew/bin/claude") &&
             !system_has("/usr/local/bin/claude")) {
    EXPECT_EQ(found, std::nullopt);
  }
  // The override still works without a home.
  ScopedEnv override_var("Orvane_CLAUDE", home.dir.str() + "/.local/bin/claude");
  EXPECT_EQ(find_tool("claude"), home.dir.str() + "/.local/bin/claude");
}

}  // namespace
}  // namespace orvane::agents
