/*
 * Runs the configuration functions against real files under a temporary HOME, so the environment
 * lookup, the directory and file modes, the merge and the JSON text are tested together. Most
 * tests plant raw bytes with the fixture, call a writing function, then compare either the exact
 * text on disk or what read_config returns. Damaged, oversized or non-regular content must read as
 * an empty object, while failed writes must surface as ConfigError, except from mark_session. The
 * tests without the fixture set up HOME themselves, or need none.
 */
#include "host/config/config_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "common/testing/temp_dir.hpp"

namespace orvane::config {
namespace {

using nlohmann::json;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Declaration order matters: home_env is initialised from home.str(), so home must be constructed
// first. Destruction runs in reverse, so home_env goes before the directory it points to.
class ConfigFileTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.str()};
  std::filesystem::path file() const { return home / ".orvane/config.json"; }
  std::string text() const { return read_file(file()); }
  // Writes the bytes directly rather than through save_provision, so a test can plant text that
  // the program itself would never produce.
  void seed(const std::string& content) const { home.write(".orvane/config.json", content); }
  // The mask drops the file-type bits, so a directory whose st_mode is 040700 compares equal to
  // 0700.
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
};

TEST_F(ConfigFileTest, FirstSaveCreatesPrivateDirectoryAndFile) {
  save_provision(json{{"tenant", "acme"}});
  // Compares raw text instead of parsed JSON, so the indentation and the missing final line feed
  // are checked too.
  EXPECT_EQ(text(), "{\n  \"tenant\": \"acme\"\n}");
  EXPECT_EQ(mode_of(home / ".orvane"), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(ConfigFileTest, ExistingLooseFileModeIsTightenedOnWrite) {
  seed("{}");
  ::chmod(file().c_str(), 0644);
  // The write goes to a new 0600 temporary file that is renamed over the old one, so the 0644 mode
  // disappears with the replaced file.
  set_agent_auth("oauth", "t");
  EXPECT_EQ(mode_of(file()), 0600u);
}

struct MergeCase {
  const char* name;
  std::string before;  // empty: no file
  json config;
  std::string after;
};

TEST_F(ConfigFileTest, SaveProvisionMergeRules) {
  // Expected texts show that each top-level value is assigned whole. With {"x":{"a":1,"b":2}} on
  // disk and {"x":{"c":3}} saved, a and b vanish. A null is stored, not taken as a request to
  // delete the member.
  const MergeCase cases[] = {
      {"replaces arrays whole and keeps other members",
       R"({"allowedTools":["claude","codex"],"installToken":"t","serverUrl":"https://s","tenant":"acme"})",
       json{{"allowedTools", json::array({"copilot"})}},
       "{\n  \"allowedTools\": [\n    \"copilot\"\n  ],\n  \"installToken\": \"t\",\n"
       "  \"serverUrl\": \"https://s\",\n  \"tenant\": \"acme\"\n}"},
      {"nested objects are replaced, not merged", R"({"x":{"a":1,"b":2}})", json{{"x", {{"c", 3}}}},
       "{\n  \"x\": {\n    \"c\": 3\n  }\n}"},
      {"null is stored as null", R"({"tenant":"acme"})", json{{"tenant", nullptr}},
       "{\n  \"tenant\": null\n}"},
      {"non-object config rewrites unchanged", R"({"b":1,   "a":2})", json::array({1, 2}),
       "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {"string config", R"({"a":2})", json("text"), "{\n  \"a\": 2\n}"},
      {"number config on no file", "", json(5), "{}"},
      {"damaged file starts empty", "{not json", json{{"k", "v"}}, "{\n  \"k\": \"v\"\n}"},
      {"array file starts empty", "[1,2]", json{{"k", "v"}}, "{\n  \"k\": \"v\"\n}"},
      {"trailing comma is not JSON", R"({"a":1,})", json::object(), "{}"},
      {"comments are not JSON", "{/*c*/\"a\":1}", json::object(), "{}"},
      {"invalid UTF-8 file reads as empty", "{\"a\":\"\xFF\"}", json::object(), "{}"},
      {"upper case sorts first, non-ASCII kept, empty containers", "",
       json{{"b", json::object()}, {"B", json::array()}, {"a", "h\xC3\xA9"}, {"n", 1.5}},
       "{\n  \"B\": [],\n  \"a\": \"h\xC3\xA9\",\n  \"b\": {},\n  \"n\": 1.5\n}"},
  };
  for (const auto& c : cases) {
    // Each row starts without the directory, so a row with no file really has none and nothing
    // carries over from the previous row.
    std::filesystem::remove_all(home / ".orvane");
    if (!c.before.empty()) seed(c.before);
    save_provision(c.config);
    EXPECT_EQ(text(), c.after) << c.name;
  }
}

TEST_F(ConfigFileTest, SetAgentAuthOnDamagedFileLeavesExactlyTwoMembers) {
  // This is valid JSON, so parsing returns the array; it is the object check before the update
  // that turns it into an empty object.
  seed("[\"array\"]");
  // An empty token is stored here as an empty string, whereas set_agent_token erases the member.
  set_agent_auth("apikey", "");
  EXPECT_EQ(text(), "{\n  \"agentToken\": \"\",\n  \"authMethod\": \"apikey\"\n}");
}

TEST_F(ConfigFileTest, SetAgentTokenSetsOrRemovesOneMemberPrivately) {
  seed(R"({"agentToken":"a","tenant":"acme"})");
  ::chmod(file().c_str(), 0644);
  set_agent_token("openaiToken", "sk-o");
  // Each call reads the file again before changing it, so this one must keep the openaiToken
  // written just before.
  set_agent_token("githubToken", "ghp_1");
  EXPECT_EQ(read_config(), (json{{"agentToken", "a"},
                                 {"githubToken", "ghp_1"},
                                 {"openaiToken", "sk-o"},
                                 {"tenant", "acme"}}));
  EXPECT_EQ(mode_of(file()), 0600u);
  set_agent_token("openaiToken", "");
  EXPECT_EQ(read_config(),
            (json{{"agentToken", "a"}, {"githubToken", "ghp_1"}, {"tenant", "acme"}}));
}

TEST_F(ConfigFileTest, ReadConfigNeverFails) {
  EXPECT_EQ(read_config(), json::object());  // no file
  seed("\"just a string\"");
  EXPECT_EQ(read_config(), json("just a string"));  // valid JSON of another type is returned
  seed("{\"a\":1} x");
  EXPECT_EQ(read_config(), json::object());  // trailing garbage
  std::filesystem::remove(file());
  // A directory now holds the file's name, which is why the file had to be removed first.
  std::filesystem::create_directories(file());  // unreadable as a file
  EXPECT_EQ(read_config(), json::object());
}

// What must read as an empty object: damaged, foreign or hostile content.
TEST_F(ConfigFileTest, StrictBoundedJsonOnly) {
  // Each text is acceptable apart from the one defect named. In the last row the padding alone is
  // 4 << 20 = 4194304 bytes, exactly the limit, and the 26 bytes around it push the file over.
  const std::pair<const char*, std::string> cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"tenant\":\"acme\"}"},
      {"comment", "{\"tenant\":\"acme\"} // note"},
      {"nested too deep", "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}"},
      {"larger than four mebibytes",
       "{\"tenant\":\"acme\",\"pad\":\"" + std::string(4 << 20, 'x') + "\"}"},
  };
  for (const auto& [name, content] : cases) {
    seed(content);
    EXPECT_EQ(read_config(), json::object()) << name;
  }
  // The same member without a defect is read, which shows that the empty results above come from
  // the defects and not from the setup.
  seed("{\"tenant\":\"acme\"}");
  EXPECT_EQ(read_config(), json({{"tenant", "acme"}}));
}

// A FIFO in the file's place once held every reading command until something
// wrote to it; it reads as no file, at once, and writes replace it.
TEST_F(ConfigFileTest, FifoInPlaceOfTheFileReadsAsEmptyWithoutWaiting) {
  std::filesystem::create_directories(file().parent_path());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Reads on another thread so that the wait below can time out. A future from std::async waits
  // for its thread when destroyed, so a stuck reader would also hang the test's exit.
  auto reading = std::async(std::launch::async, [] { return read_config(); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release the blocked reader so the test ends, then fail.
    const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(reading.get(), json::object());
  // The read inside the save finds nothing, and the rename then puts a regular file in the FIFO's
  // place; the FIFO itself is never opened for writing.
  save_provision({{"tenant", "acme"}});
  EXPECT_EQ(read_config(), json({{"tenant", "acme"}}));
}

TEST_F(ConfigFileTest, MarkSessionKeepsMembersAndNeverFails) {
  seed(R"({"tenant":"acme","hadSession":false})");
  mark_session();
  EXPECT_EQ(read_config(), (json{{"hadSession", true}, {"tenant", "acme"}}));
  std::filesystem::remove_all(home / ".orvane");
  // With a regular file here, mkdir reports EEXIST and the following stat yields ENOTDIR, so
  // write_config throws and mark_session swallows it.
  home.write(".orvane", "a file where the directory should be");
  mark_session();  // cannot write: ignored
}

TEST(ConfigFileNoHome, WritesFailAndReadsAreEmpty) {
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(read_config(), json::object());
  // The unary plus turns both captureless lambdas into plain function pointers, giving the braced
  // list a single element type.
  for (auto write : {+[] {
                       save_provision(json{{"tenant", "x"}});
                     },
                     +[] { set_agent_auth("oauth", "x"); }}) {
    try {
      write();
      FAIL() << "expected ConfigError";
    } catch (const ConfigError& e) {
      // The text comes from EnvError; home_for_write rethrows it as ConfigError so callers handle
      // one exception type.
      EXPECT_STREQ(e.what(), "environment variable not found");
    }
  }
  mark_session();  // nothing to write to, and no failure
}

TEST(ConfigFileOsErrors, DirectoryCreationFailureIsAnOsErrorText) {
  TempDir dir;
  dir.write("home", "not a directory");
  ScopedEnv home_env("HOME", (dir / "home").string());
  try {
    // Even an empty object reaches the file system. The mkdir of home gives EEXIST and is passed
    // over, then the mkdir of home/.orvane fails with ENOTDIR, which is error 20.
    save_provision(json::object());
    FAIL() << "expected ConfigError";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
  }
}

TEST(ConfigMembers, StringMemberIgnoresOtherTypes) {
  const json config = {{"tenant", "acme"}, {"installToken", 5}};
  EXPECT_EQ(string_member(config, "tenant"), "acme");
  EXPECT_EQ(string_member(config, "installToken"), std::nullopt);
  // A value that is not an object is accepted as well and simply has no members.
  EXPECT_EQ(string_member(json::array(), "tenant"), std::nullopt);
}

}  // namespace
}  // namespace orvane::config
