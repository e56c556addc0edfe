/*
 * Checks the AI tool scan against file trees laid out in a temporary folder that stands for "/".
 * Each table case creates its files there, sets HOME and the npm prefix, and compares the whole
 * record, including the order of the tools. Two separate tests cover a prefix read from .npmrc and
 * a tree with dangling links and no os-release.
 */
#include "host/device/linux/ai_tools.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::linux {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;

// A path as seen inside the root: HOME gets this value, while the files themselves lie at
// <root>/home/tess.
constexpr const char* kHome = "/home/tess";

struct ToolsCase {
  const char* label;
  std::vector<std::string> files;  // created under the root
  std::vector<std::string> expected;
  std::optional<std::string> npm_prefix = std::nullopt;  // NPM_CONFIG_PREFIX
};

// Names the case in test output.
void PrintTo(const ToolsCase& c, std::ostream* os) {
  *os << c.label;
}

class LinuxAiToolsTest : public ::testing::TestWithParam<ToolsCase> {};

TEST_P(LinuxAiToolsTest, ListsDetectedToolsInTableOrder) {
  const ToolsCase& c = GetParam();
  TempDir root;
  // Both spellings of the npm variable are controlled, since a value inherited from the
  // environment of the test run could add a folder to the search.
  ScopedEnv home("HOME", kHome), npm("NPM_CONFIG_PREFIX", c.npm_prefix),
      npm_lower("npm_config_prefix", std::nullopt);
  root.write("etc/os-release",
             "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n");
  // Dropping the leading slash makes the path relative to the root: "/usr/bin/aider" is written as
  // "usr/bin/aider" below it. Mode 0755 lets the same call create programs as well as desktop
  // entries.
  for (const auto& file : c.files) root.write(file.substr(1), "x", 0755);

  EXPECT_EQ(scan_ai_tools(root.path()), (json{{"os", "linux"},
                                              {"osName", "Debian GNU/Linux 12 (bookworm)"},
                                              {"osVersion", "12"},
                                              {"tools", c.expected}}))
      << c.label;
}

// The expected lists follow the scan's own order, not that of the files: aider is created first
// among the command-line tools but expected last. Some files are near misses that must not match:
// "jandal.AppImage" begins like Jan, "cursor-theme.desktop" begins like Cursor, and "claude.txt"
// has the wrong ending.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxAiToolsTest,
    ::testing::Values(
        ToolsCase{"nothing installed", {"/usr/share/applications/firefox-esr.desktop"}, {}},
        ToolsCase{
            "system desktop entries in table order, not alphabetical",
            {"/usr/share/applications/windsurf.desktop", "/usr/share/applications/cursor.desktop",
             "/usr/local/share/applications/claude-desktop.desktop"},
            {"Claude", "Cursor", "Windsurf"}},
        ToolsCase{"the user's own entry, any letter case",
                  {"/home/tess/.local/share/applications/LM-Studio.desktop"},
                  {"LM Studio"}},
        ToolsCase{"Flatpak export named by its application id",
                  {"/var/lib/flatpak/exports/share/applications/ai.jan.Jan.desktop",
                   "/home/tess/.local/share/flatpak/exports/share/applications/"
                   "io.github.msty.Msty.desktop"},
                  {"Msty", "Jan"}},
        ToolsCase{"Snap export named snap_app",
                  {"/var/lib/snapd/desktop/applications/perplexity_perplexity.desktop"},
                  {"Perplexity"}},
        ToolsCase{"AppImage in ~/Applications",
                  {"/home/tess/Applications/Cursor-0.42.3-x86_64.AppImage",
                   "/home/tess/Applications/jandal.AppImage"},
                  {"Cursor"}},
        ToolsCase{
            "an entry that only starts like a tool's id",
            {"/usr/share/applications/cursor-theme.desktop", "/usr/share/applications/claude.txt"},
            {}},
        ToolsCase{"command-line tools from each program folder",
                  {"/usr/bin/aider", "/home/tess/.local/bin/claude", "/snap/bin/ollama"},
                  {"claude CLI", "ollama CLI", "aider"}},
        ToolsCase{"claude from npm's global prefix in the environment",
                  {"/opt/npm/bin/claude"},
                  {"claude CLI"},
                  "/opt/npm"},
        ToolsCase{"claude from ~/.npm-global and from Volta",
                  {"/home/tess/.npm-global/bin/claude", "/home/tess/.volta/bin/aider"},
                  {"claude CLI", "aider"}},
        ToolsCase{"data folders count as installed",
                  {"/home/tess/.ollama/id_ed25519",
                   "/home/tess/.local/share/gh/extensions/gh-copilot/gh-copilot",
                   "/home/tess/.claude/local/claude"},
                  {"claude CLI", "ollama CLI", "gh copilot"}},
        ToolsCase{"the Ollama desktop entry and its command-line tool both listed",
                  {"/usr/share/applications/ollama.desktop", "/usr/local/bin/ollama"},
                  {"Ollama", "ollama CLI"}}));

// With both variables cleared, the prefix has to come from the file. The line starting with `;` is
// a comment, and `~` stands for HOME, so the program is found in home/tess/.npm-packages/bin under
// the root.
TEST(LinuxAiTools, FindsClaudeUnderThePrefixSetInNpmrc) {
  TempDir root;
  ScopedEnv home("HOME", kHome), npm("NPM_CONFIG_PREFIX", std::nullopt),
      npm_lower("npm_config_prefix", std::nullopt);
  root.write("home/tess/.npmrc", "; user settings\nprefix = ~/.npm-packages\n");
  root.write("home/tess/.npm-packages/bin/claude", "x", 0755);
  EXPECT_EQ(scan_ai_tools(root.path())["tools"], json({"claude CLI"}));
}

TEST(LinuxAiTools, DanglingLinksAndMissingOsReleaseAreAbsent) {
  TempDir root;
  ScopedEnv home("HOME", kHome);
  make_dir(root / "usr/share/applications");
  // The link exists as a directory entry but its target does not. A scan that went by file names
  // alone would list Cursor here, and aider below.
  fs::create_symlink("/nonexistent/cursor", root / "usr/share/applications/cursor.desktop");
  make_dir(root / "usr/bin");
  fs::create_symlink("/nonexistent/aider", root / "usr/bin/aider");
  // Without os-release the name and version are empty strings, and `tools` is an empty array
  // rather than null.
  EXPECT_EQ(scan_ai_tools(root.path()),
            (json{{"os", "linux"}, {"osName", ""}, {"osVersion", ""}, {"tools", json::array()}}));
}

}  // namespace
}  // namespace orvane::device::linux
