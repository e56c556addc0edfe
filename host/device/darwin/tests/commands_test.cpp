// The device commands as `orvane call` serves them: the same table the page uses.
#include <gtest/gtest.h>

#include "host/app/tests/call.hpp"
#include "host/device/tests/device_fixtures.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;
using orvane::app::testing::call;
using orvane::app::testing::CallResult;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;

// The fake macOS programs kept with the test fixtures.
std::string fake_macos_bin() {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/fixtures/device/bin";
}

class DeviceCommandsTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv path_{"PATH", fake_macos_bin() + ":/usr/bin:/bin"};
  ScopedEnv home_env_{"HOME", home_.str()};
  ScopedEnv user_{"USER", "tess"};
  // Set, as on a Linux desktop: macOS keeps the data under ~/Library regardless.
  ScopedEnv data_{"XDG_DATA_HOME", (home_ / "data").string()};
};

TEST_F(DeviceCommandsTest, PrintTheDevicePosture) {
  home_.write(".orvane/config.json", R"({"tenant": "acme", "installToken": "it_1"})");
  home_.write(".local/bin/claude", "", 0755);

  EXPECT_EQ(json::parse(call({"identity"}).out), (json{{"user", "tess"},
                                                       {"device", "orvane-e2e-mac.local"},
                                                       {"platform", "macos"},
                                                       {"tenant", "acme"},
                                                       {"installToken", "it_1"},
                                                       {"appVersion", "0.11.6"}}));
  // This machine has no /Applications: only the command-line row is found.
  EXPECT_EQ(call({"device_ai_tools"}).out,
            "{\"os\":\"macos\",\"osVersion\":\"14.6.1\",\"tools\":[\"claude CLI\"]}\n");
  EXPECT_EQ(call({"device_browsers"}).out, "[]\n");
  EXPECT_EQ(call({"os_patch_status"}).out,
            "{\"count\":2,\"titles\":[\"macOS Sonoma 14.7, Version: 14.7, Size: 1204512KiB, "
            "Recommended: YES, Action: restart\",\"Safari, Version: 18.0, Size: 158410KiB, "
            "Recommended: YES\"],\"upToDate\":false}\n");
  EXPECT_EQ(json::parse(call({"about_info"}).out),
            (json{{"version", "0.11.6"},
                  {"identifier", std::string(settings::kIdentifier)},
                  {"platform", "macos"},
                  {"arch", "aarch64"},
                  {"signed", false}}));
}

TEST_F(DeviceCommandsTest, NativeLogAppendsAndReportsFailures) {
  const CallResult logged = call({"native_log", R"({"entry": {"b": 1, "a": [null]}})"});
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.out, "null\n");
  const std::string support = "Library/Application Support/" + std::string(settings::kIdentifier);
  EXPECT_EQ(orvane::testing::read_file(home_ / (support + "/audit.jsonl")),
            "{\"a\":[null],\"b\":1}\n");

  EXPECT_EQ(call({"native_log", "{}"}).status, 1);  // the entry is required

  // The application data directory exists as a plain file.
  home_.write("blocked/" + support, "");
  ScopedEnv home("HOME", (home_ / "blocked").string());
  const CallResult failed = call({"native_log", R"({"entry": 1})"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "File exists (os error 17)\n");
}

}  // namespace
}  // namespace orvane::device::darwin
