// `orvane call` as a script would use it: the real binary, real files.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"

namespace orvane::app {
namespace {

// What the stand-in patch check (softwareupdate on macOS, apt-get elsewhere,
// under tests/fixtures/slow/bin) reports through os_patch_status.
std::string stand_in_patch_status() {
  utsname system{};
  ::uname(&system);
  // Each text ends in a newline because call mode prints one after the JSON.
  if (std::string(system.sysname) == "Darwin")
    return R"({"count":2,"titles":["macOS Sonoma 14.7, Version: 14.7, Size: 1204512KiB, Recommended: )"
           R"(YES, Action: restart","Safari, Version: 18.0, Size: 158410KiB, Recommended: YES"],)"
           R"("upToDate":false})"
           "\n";
  // The j delimiter is needed because the titles contain a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  return R"j({"count":3,"titles":["libc6 (2.36-9+deb12u7 → 2.36-9+deb12u9)",)j"
         R"j("libc-bin (2.36-9+deb12u7 → 2.36-9+deb12u9)",)j"
         R"j("linux-image-amd64 (6.1.115-1 → 6.1.119-1)"],"upToDate":false})j"
         "\n";
}

using orvane::testing::read_file;
using orvane::testing::TempDir;

// Runs the binary with HOME set to the temporary directory, so the configuration it writes lands
// there and a later check can read it.
CapturedOutput call(const TempDir& home, const std::vector<std::string>& args) {
  // These are the arguments after the program name; main looks for call as the first of them.
  std::vector<std::string> argv = {"call"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.environment = std::vector<std::string>{"HOME=" + home.str(), "PATH=/usr/bin:/bin"};
  return run_captured(ORVANE_BINARY, argv, options);
}

TEST(CallMode, PrintsCompactJsonOrTheErrorText) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // An empty err means the text is not compared; a failing row must still print something.
    std::string out, err;
  };
  // Status 0 goes with a result on out, 1 with a refused or failed command, and 2 with a missing
  // command name.
  const Case cases[] = {
      {{"app_version"}, 0, "\"0.11.6\"\n", ""},
      {{"app_version", "{}"}, 0, "\"0.11.6\"\n", ""},
      {{"save_provision", R"({"config":{"tenant":"acme","b":[1, 2]}})"}, 0, "null\n", ""},
      {{"no_such_command"}, 1, "", "command no_such_command not found\n"},
      {{"term_resize", R"({"cols":80.5,"rows":24})"}, 1, "", ""},
      {{"app_version", "{not json"}, 1, "", "invalid JSON arguments for command app_version\n"},
      {{}, 2, "", "usage: orvane call <command> [<json-args>]\n"},
  };
  for (const auto& c : cases) {
    const auto result = call(home, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << ::testing::PrintToString(c.args) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
    if (c.exit_code != 0) {
      EXPECT_FALSE(result.err.empty());
    }
  }
  // Sent as tenant then b in compact form, stored with sorted keys and two-space indentation. The
  // file is read after the last row, so the failing commands must have left it alone.
  EXPECT_EQ(read_file(home / ".orvane/config.json"),
            "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"tenant\": \"acme\"\n}");
}

// Arguments nested thousands deep once crashed the host or wrote a config file
// of many megabytes; they are refused before the command runs.
TEST(CallMode, DeepArgumentsAreRefusedWithoutHarm) {
  TempDir home;
  // A call with "entry" and 2 gives {"entry":[[]]}, whose value nests 2 levels.
  const auto deep = [](const char* member, size_t depth) {
    return std::string(R"({")") + member + R"(":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // 60000 levels make an argument of just over 120000 bytes, which still fits Linux's limit of 128
  // KiB for a single argument.
  const std::pair<const char*, std::string> cases[] = {
      {"native_log", deep("entry", 60000)},
      {"save_provision", deep("config", 3000)},
  };
  for (const auto& [command, args] : cases) {
    const auto result = call(home, {command, args});
    EXPECT_EQ(result.exit_code, 1) << command;
    // Cuts the member name out of the JSON text: for entry the name starts at index 2 and its
    // closing quote is at 7, so 5 characters are taken.
    EXPECT_EQ(result.err, std::string("invalid args `") + (args.substr(2, args.find('"', 2) - 2)) +
                              "` for command `" + command + "`: nested deeper than 32 levels\n");
  }
  // save_provision was among the cases, so a missing file shows that its handler never wrote.
  EXPECT_FALSE(std::filesystem::exists(home / ".orvane/config.json"));
}

// Worker commands run on the shell's worker pool in call mode too, with the
// same answers and error texts.
TEST(CallMode, WorkerCommandsAnswerAsBefore) {
  TempDir home;
  // ORVANE_SOURCE_DIR must be set, since the fixture paths are built from it.
  const std::string fixtures = std::string(std::getenv("ORVANE_SOURCE_DIR")) + "/tests/fixtures";
  const std::string agent = fixtures + "/agents/slow-oneshot";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {"patch status from the stand-in", {"os_patch_status"}, 0, stand_in_patch_status(), ""},
      {"one-shot agent answer", {"run_agent", R"({"prompt":"hi"})"}, 0, "\"answer to: hi\"\n", ""},
      {"one-shot agent failure", {"run_agent", R"({"prompt":"fail"})"}, 1, "", "agent refused\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"call"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    // The fixture directory comes first in PATH so that its patch tools are found before the
    // system's own.
    options.environment = std::vector<std::string>{
        "HOME=" + home.str(), "PATH=" + fixtures + "/slow/bin:/usr/bin:/bin",
        "ORVANE_SLOW_DIR=" + home.str(), "Orvane_CLAUDE=" + agent};
    const auto result = run_captured(ORVANE_BINARY, argv, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace orvane::app
