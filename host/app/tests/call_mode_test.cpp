// `orvane call` as a script would use it: the real binary, real files.
#include <gtest/gtest.h>

#include "host/common/process.hpp"
#include "host/common/testing/temp_dir.hpp"

namespace orvane::app {
namespace {

using orvane::testing::read_file;
using orvane::testing::TempDir;

CapturedOutput call(const TempDir& home, const std::vector<std::string>& args) {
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
    std::string out, err;
  };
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
  EXPECT_EQ(read_file(home / ".orvane/config.json"),
            "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"tenant\": \"acme\"\n}");
}

}  // namespace
}  // namespace orvane::app
