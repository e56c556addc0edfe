// The device commands as `orvane call` serves them on Linux: the real probes of
// this machine (a Debian system with Debian's Chromium installed) through the
// same command table the page uses.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <sstream>

#include "host/app/call_mode.hpp"
#include "host/device/linux/os_release.hpp"
#include "host/device/tests/device_fixtures.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device::linux {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;

// Runs one command in this process and parses what it prints. A non-zero status is recorded as a
// failure with the error text, but does not stop the test; json::parse then throws if the output
// is not JSON.
json call(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = app::run_call_mode(args, {"orvane", "call"}, out, err);
  EXPECT_EQ(status, 0) << err.str();
  return json::parse(out.str());
}

// Only the home folder, the user name and the config folder are replaced; the programs and
// os-release are the machine's own. Members are built in the order declared, so home_ must come
// before home_env_, which reads its path.
class RealMachineTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv user_{"USER", "tess"};
};

TEST_F(RealMachineTest, IdentityAndAboutTellTheTruth) {
  // The expected architecture comes from uname as well, so the test is not tied to one processor
  // type.
  struct utsname name;
  ASSERT_EQ(::uname(&name), 0);
  const json identity = call({"identity"});
  EXPECT_EQ(identity["platform"], "linux");
  EXPECT_EQ(identity["user"], "tess");
  EXPECT_EQ(call({"about_info"}), (json{{"version", "0.11.6"},
                                        {"identifier", std::string(settings::kIdentifier)},
                                        {"platform", "linux"},
                                        {"arch", name.machine},
                                        {"signed", false}}));
}

TEST_F(RealMachineTest, OsVersionComesFromOsRelease) {
  const OsRelease release = read_os_release();
  // Stops here because an empty name on both sides would let the comparisons below pass without
  // showing anything.
  ASSERT_FALSE(release.pretty_name.empty()) << "this machine has no /etc/os-release";
  // Plants one tool that is sure to be there. The machine may have others, so the test looks for
  // this entry instead of comparing the whole list.
  home_.write(".local/bin/claude", "#!/bin/sh\n", 0755);
  const json tools = call({"device_ai_tools"});
  EXPECT_EQ(tools["os"], "linux");
  EXPECT_EQ(tools["osVersion"], release.version_id);
  EXPECT_EQ(tools["osName"], release.pretty_name);
  ASSERT_TRUE(tools["tools"].is_array());
  EXPECT_NE(std::find(tools["tools"].begin(), tools["tools"].end(), "claude CLI"),
            tools["tools"].end());
}

TEST_F(RealMachineTest, FindsAnExtensionInChromiumsProfile) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "scripts/install-deps installs Debian's Chromium";
  // An unpacked extension as Chromium keeps it, in the second of two profiles,
  // its name localised as the Chrome Web Store ships it.
  const std::string id = "cjpalhdlnbpafiamejdnhcphjbkeiagm";
  const fs::path version_dir =
      chrome_extension(home_ / ".config/chromium/Profile 1", id,
                       {{"manifest_version", 3},
                        {"name", "__MSG_extName__"},
                        {"default_locale", "en"},
                        {"version", "1.60.0"},
                        {"permissions", {"storage", "webRequest"}},
                        {"host_permissions", {"<all_urls>"}},
                        {"background", {{"service_worker", "js/background.js"}}}},
                       "1.60.0");
  // The manifest's name is a placeholder, so the expected "uBlock Origin" has to come from this
  // file: `default_locale` picks the folder `en`, and `extName` the entry in it.
  write_json(version_dir, "_locales/en/messages.json",
             {{"extName", {{"message", "uBlock Origin"}, {"description", "extension name"}}}});
  // The Default profile has an empty Extensions folder, so the scan must go on to Profile 1 to
  // find the extension.
  make_dir(home_ / ".config/chromium/Default/Extensions");

  const json browsers = call({"device_browsers"});
  const auto chromium = std::find_if(browsers.begin(), browsers.end(),
                                     [](const json& b) { return b["browser"] == "Chromium"; });
  // Must come before the iterator is used: ASSERT leaves the test, whereas dereferencing end()
  // would be undefined.
  ASSERT_NE(chromium, browsers.end()) << browsers.dump();
  EXPECT_EQ((*chromium)["extensions"],
            (json{{{"name", "uBlock Origin"}, {"id", id}, {"broad", true}}}));
  for (const auto& browser : browsers) EXPECT_NE(browser["browser"], "Safari");
}

// The pending updates depend on the machine, so the test checks how the fields relate, not fixed
// values. `upToDate` must be a boolean first, since null means that the check failed.
TEST_F(RealMachineTest, PatchStatusFromAptsSimulation) {
  ASSERT_TRUE(fs::exists("/usr/bin/apt-get"));
  const json status = call({"os_patch_status"});
  ASSERT_TRUE(status["upToDate"].is_boolean()) << status.dump();
  EXPECT_EQ(status["count"], status["titles"].size());
  EXPECT_EQ(status["upToDate"], status["count"] == 0);
  // The arrow is in each title because apt_status_from lists only packages with an installed
  // version.
  for (const auto& title : status["titles"])
    EXPECT_NE(title.get<std::string>().find(" \u2192 "), std::string::npos) << title;
}

}  // namespace
}  // namespace orvane::device::linux
