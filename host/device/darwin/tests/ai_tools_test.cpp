/*
 * Checks tool detection and the OS version against a temporary root and a fake sw_vers, so the
 * result does not depend on what the machine has installed. The table-driven cases create
 * directories and files, scan, and compare the whole record. Separate tests cover symbolic links,
 * paths that cannot be examined, and the cleaning of the version text.
 */
#include "host/device/darwin/ai_tools.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;

// No such directory has to exist on the machine: the scan looks it up below the temporary root,
// where the cases create what they need.
constexpr const char* kHome = "/Users/tess";

// One scan: what exists under the root, the value of HOME (nothing means unset), and the tool
// names expected in exact order.
struct ToolsCase {
  const char* label;
  std::vector<std::string> directories;  // created under the root
  std::vector<std::string> files;        // created under the root
  std::optional<std::string> home;
  std::vector<std::string> expected;
};

// Names the case in test output.
void PrintTo(const ToolsCase& c, std::ostream* os) {
  *os << c.label;
}

class AiToolsTest : public ::testing::TestWithParam<ToolsCase> {};

TEST_P(AiToolsTest, ListsDetectedToolsInTableOrder) {
  const ToolsCase& c = GetParam();
  TempDir root, programs;
  // The fake prints leading blanks, so the expected "14.5" also shows that the version is trimmed.
  ScopedPathPrefix path(write_program(programs, "sw_vers", "printf '  14.5\\n'\n").string());
  ScopedEnv home("HOME", c.home);
  // The paths are joined as strings because they start with "/": the path operator would let an
  // absolute right-hand side replace the root.
  for (const auto& dir : c.directories) make_dir(root.path().string() + dir);
  // Dropping the leading slash makes the path relative to the root: "/usr/local/bin/claude" is
  // written as "usr/local/bin/claude".
  for (const auto& file : c.files) root.write(file.substr(1), "#!/bin/sh\n", 0755);

  const json record = scan_ai_tools(root.path());
  EXPECT_EQ(record, (json{{"os", "macos"}, {"osVersion", "14.5"}, {"tools", c.expected}}))
      << c.label;
}

// In the fullest case three claude files at different places give a single "claude CLI", while the
// Ollama application and the .ollama folder give two entries, since their names differ. The last
// two cases use the same file, /.local/bin/aider: it is found when HOME is unset and ignored when
// HOME points elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiToolsTest,
    ::testing::Values(
        ToolsCase{"nothing installed", {}, {}, kHome, {}},
        ToolsCase{
            "only the Homebrew-less claude", {}, {"/usr/local/bin/claude"}, kHome, {"claude CLI"}},
        ToolsCase{"application before its command-line row",
                  {"/Applications/Ollama.app/Contents", "/Users/tess/.ollama/models"},
                  {},
                  kHome,
                  {"Ollama", "ollama CLI"}},
        ToolsCase{"table order, not alphabetical",
                  {"/Applications/Windsurf.app", "/Applications/ChatGPT.app"},
                  {},
                  kHome,
                  {"ChatGPT", "Windsurf"}},
        ToolsCase{
            "every row, each name once",
            {"/Applications/ChatGPT.app", "/Applications/Claude.app", "/Applications/Copilot.app",
             "/Applications/ChatGPT Atlas.app", "/Applications/Cursor.app",
             "/Applications/Perplexity.app", "/Applications/Ollama.app",
             "/Applications/LM Studio.app", "/Applications/Msty.app", "/Applications/Jan.app",
             "/Applications/Raycast.app", "/Applications/Windsurf.app", "/Users/tess/.ollama",
             "/Users/tess/.local/share/gh/extensions/gh-copilot"},
            {"/Users/tess/.local/bin/claude", "/Users/tess/.claude/local/claude",
             "/opt/homebrew/bin/claude", "/usr/local/bin/aider"},
            kHome,
            {"ChatGPT", "Claude", "Copilot", "ChatGPT Atlas", "Cursor", "Perplexity", "Ollama",
             "LM Studio", "Msty", "Jan", "Raycast", "Windsurf", "claude CLI", "ollama CLI", "aider",
             "gh copilot"}},
        ToolsCase{"HOME unset probes the root", {}, {"/.local/bin/aider"}, std::nullopt, {"aider"}},
        ToolsCase{"HOME paths belong to HOME", {}, {"/.local/bin/aider"}, kHome, {}}));

TEST(AiTools, LinksAreFollowedAndUnexaminablePathsAreAbsent) {
  TempDir root, programs;
  ScopedPathPrefix path(write_program(programs, "sw_vers", "echo 14.5\n").string());
  ScopedEnv home("HOME", kHome);
  make_dir(root / "Applications");
  make_dir(root / "Bundles/Claude.app");
  // A link to a bundle elsewhere counts; a link to a deleted bundle does not.
  fs::create_directory_symlink(root / "Bundles/Claude.app", root / "Applications/Claude.app");
  // The target Bundles/Cursor.app is never created, so this link dangles.
  fs::create_directory_symlink(root / "Bundles/Cursor.app", root / "Applications/Cursor.app");
  // A link loop cannot be examined.
  fs::create_symlink(root / "Applications/Jan.app", root / "Applications/Jan.app");
  // Neither can a path that runs through a plain file.
  root.write("usr/local/bin", "not a directory");

  // Only the link with an existing target counts; the dangling link, the loop and the lookups
  // below the plain file add nothing and raise no error.
  EXPECT_EQ(scan_ai_tools(root.path())["tools"], json({"Claude"}));
}

TEST(AiTools, OsVersion) {
  TempDir programs;
  // The fake reports the compatibility version, as macOS does, when asked to.
  write_program(programs, "sw_vers",
                "[ \"$1\" = -productVersion ] || exit 2\n"
                "if [ -n \"${SYSTEM_VERSION_COMPAT+set}\" ]; then echo 10.16; else "
                "printf '\\t15.1 \\r\\n'; fi\n");
  {
    // With the variable set in this process, the fake would answer 10.16 if it inherited it.
    // Getting 15.1 shows that it is removed for the child, and that the tab, the blank and the
    // carriage return are trimmed.
    ScopedPathPrefix path((programs / "bin").string());
    ScopedEnv compat("SYSTEM_VERSION_COMPAT", "1");
    EXPECT_EQ(os_product_version(), "15.1");
  }
  {
    TempDir empty;
    // PATH holds just an empty directory, so sw_vers cannot be started and the version is empty,
    // both directly and in the record.
    ScopedEnv path("PATH", empty.str());
    EXPECT_EQ(os_product_version(), "");
    EXPECT_EQ(scan_ai_tools(empty.path())["osVersion"], "");
  }
  {
    TempDir other;
    // Octal 377 is the byte 0xFF, which is never valid in UTF-8; it comes back as the replacement
    // character, the bytes EF BF BD.
    ScopedPathPrefix path(write_program(other, "sw_vers", "printf '14.\\377\\n'\n").string());
    EXPECT_EQ(os_product_version(), "14.\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace orvane::device::darwin
