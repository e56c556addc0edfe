/*
 * Runs the browser scan on trees laid out under a temporary root, with HOME set to a fixed path
 * inside it. Programs are installed by creating files, profiles are added with the fixture
 * helpers, and the returned list is compared. Together the tests pin down the order of the
 * browsers, the data folders that are read, the handling of repeated ids and the limit for each
 * browser.
 */
#include "host/device/linux/browsers.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::linux {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;

// at() throws when a record lacks "browser", so a malformed record fails the test.
std::vector<std::string> browser_names(const json& list) {
  std::vector<std::string> names;
  for (const auto& b : list) names.push_back(b.at("browser"));
  return names;
}

// The braces matter: nlohmann turns a list of pairs that start with strings into an object, so the
// extra pair of braces around the add-on is what makes "addons" an array with one object.
json firefox_state(const std::string& id, const std::string& name) {
  return {{"schemaVersion", 36},
          {"addons",
           {{{"id", id},
             {"type", "extension"},
             {"location", "app-profile"},
             {"defaultLocale", {{"name", name}}}}}}};
}

// HOME holds the path as seen inside the root, and home() gives the place on disk where that same
// folder lies. XDG_CONFIG_HOME is cleared so that a value from the test run's environment cannot
// move the profiles away from ~/.config.
class LinuxBrowsersTest : public ::testing::Test {
 protected:
  void install(const std::string& program) { root_.write(program.substr(1), "x", 0755); }
  fs::path home(const std::string& relative) const { return root_ / ("home/tess/" + relative); }

  TempDir root_;
  ScopedEnv home_{"HOME", "/home/tess"};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
};

// The programs are created in a different order from the expected list and lie in /usr/bin, /opt
// and /snap/bin, so neither creation order nor folder can explain the result.
TEST_F(LinuxBrowsersTest, ListsInstalledBrowsersInFixedOrder) {
  for (const char* program : {"/usr/bin/firefox-esr", "/usr/bin/opera", "/opt/vivaldi/vivaldi",
                              "/opt/brave.com/brave/brave", "/opt/microsoft/msedge/msedge",
                              "/snap/bin/chromium", "/opt/google/chrome/chrome"})
    install(program);
  EXPECT_EQ(browser_names(scan_browsers(root_.path())),
            (std::vector<std::string>{"Google Chrome", "Chromium", "Microsoft Edge", "Brave",
                                      "Vivaldi", "Opera", "Firefox"}));
}

TEST_F(LinuxBrowsersTest, NothingInstalledIsAnEmptyList) {
  // Profiles left behind by an uninstalled browser are not reported.
  chrome_extension(home(".config/google-chrome/Default"), extension_id(1), {{"name", "Left"}});
  EXPECT_EQ(scan_browsers(root_.path()), json::array());
}

TEST_F(LinuxBrowsersTest, ReadsEveryProfileOfEveryDataFolder) {
  install("/usr/bin/chromium");
  install("/usr/bin/google-chrome");
  // Debian's Chromium with two profiles, and the Snap's: one record, each id once.
  chrome_extension(home(".config/chromium/Default"), extension_id(1),
                   {{"name", "Reader"}, {"permissions", {"storage"}}});
  chrome_extension(home(".config/chromium/Profile 2"), extension_id(2),
                   {{"name", "Grabber"}, {"host_permissions", {"<all_urls>"}}});
  // Id 1 comes up a second time under another name; the expected record keeps "Reader" from the
  // Default profile.
  chrome_extension(home(".config/chromium/Profile 2"), extension_id(1), {{"name", "Reader again"}});
  chrome_extension(home("snap/chromium/common/chromium/Default"), extension_id(3),
                   {{"name", "From the snap"}, {"permissions", {"cookies"}}});
  // Chrome installed, never started: listed with no extensions.
  const json list = scan_browsers(root_.path());
  ASSERT_EQ(browser_names(list), (std::vector<std::string>{"Google Chrome", "Chromium"}));
  EXPECT_EQ(list[0]["extensions"], json::array());
  // The order of the extensions is left open here: the copy is sorted by id, which gives a fixed
  // order because each id appears once.
  json found = list[1]["extensions"];
  std::sort(found.begin(), found.end(),
            [](const json& a, const json& b) { return a["id"] < b["id"]; });
  // `broad` is false for storage alone, but true for a host pattern covering all sites and for the
  // cookies permission.
  EXPECT_EQ(found, (json{{{"name", "Reader"}, {"id", extension_id(1)}, {"broad", false}},
                         {{"name", "Grabber"}, {"id", extension_id(2)}, {"broad", true}},
                         {{"name", "From the snap"}, {"id", extension_id(3)}, {"broad", true}}}));
}

TEST_F(LinuxBrowsersTest, FollowsXdgConfigHomeAndOperasSingleProfile) {
  // Overrides the fixture's cleared variable until this test ends. The extension under ~/.config
  // must then be missing from the result, as only the configured folder counts.
  ScopedEnv config("XDG_CONFIG_HOME", "/home/tess/cfg");
  install("/usr/bin/brave-browser");
  install("/usr/bin/opera");
  chrome_extension(home("cfg/BraveSoftware/Brave-Browser/Profile 1"), extension_id(4),
                   {{"name", "Brave Ext"}, {"permissions", {"tabs"}}});
  chrome_extension(home(".config/BraveSoftware/Brave-Browser/Default"), extension_id(5),
                   {{"name", "Not the configured home"}});
  // Opera keeps its one profile in the data folder itself.
  chrome_extension(home("cfg/opera"), extension_id(6), {{"name", "Opera Ext"}});
  EXPECT_EQ(
      scan_browsers(root_.path()),
      (json{
          {{"browser", "Brave"},
           {"extensions", {{{"name", "Brave Ext"}, {"id", extension_id(4)}, {"broad", true}}}}},
          {{"browser", "Opera"},
           {"extensions", {{{"name", "Opera Ext"}, {"id", extension_id(6)}, {"broad", false}}}}}}));
}

TEST_F(LinuxBrowsersTest, ReadsFirefoxProfilesNativeThenSnap) {
  install("/snap/bin/firefox");
  write_json(home(".mozilla/firefox/ab12.default-esr"), "extensions.json",
             firefox_state("uBlock0@raymondhill.net", "uBlock Origin"));
  // This profile holds a JSON string where an object is expected, and profiles.ini below is a
  // plain file among the profile folders. Both must be passed over without losing the other
  // profiles.
  write_json(home(".mozilla/firefox/broken.profile"), "extensions.json", "not an object");
  root_.write("home/tess/.mozilla/firefox/profiles.ini", "[General]\nStartWithLastProfile=1\n");
  write_json(home("snap/firefox/common/.mozilla/firefox/cd34.default"), "extensions.json",
             firefox_state("snap@example.org", "Snap Add-on"));
  // Unlike the Chromium test, this one compares the order too: the native folder's add-on comes
  // before the Snap's.
  EXPECT_EQ(
      scan_browsers(root_.path()),
      (json{{{"browser", "Firefox"},
             {"extensions",
              {{{"name", "uBlock Origin"}, {"id", "uBlock0@raymondhill.net"}, {"broad", false}},
               {{"name", "Snap Add-on"}, {"id", "snap@example.org"}, {"broad", false}}}}}}));
}

// The folders hold 80 and 70 extensions, each below the limit, so a limit applied to each folder
// would let all 150 through. Exactly 100 shows that the count runs on across them.
TEST_F(LinuxBrowsersTest, LimitsEachBrowserToAHundredAcrossItsFolders) {
  install("/usr/bin/chromium");
  for (unsigned i = 0; i < 80; ++i)
    chrome_extension(home(".config/chromium/Default"), extension_id(i), {{"name", "A"}});
  for (unsigned i = 80; i < 150; ++i)
    chrome_extension(home("snap/chromium/common/chromium/Default"), extension_id(i),
                     {{"name", "B"}});
  EXPECT_EQ(scan_browsers(root_.path())[0]["extensions"].size(), 100u);
}

}  // namespace
}  // namespace orvane::device::linux
