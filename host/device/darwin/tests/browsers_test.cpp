/*
 * Checks the browser list against a temporary root in which applications are empty bundle
 * directories and extension data is written by fixture helpers. A fake pluginkit stands in for the
 * one Safari needs, because that reader does not look under the root. The tests cover the order of
 * the list, the data folder of each browser, an unset HOME and an empty machine.
 */
#include "host/device/darwin/browsers.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;

// Reduces the list to its names, in order; at() throws if a record has no "browser" member, so a
// malformed record fails the test.
std::vector<std::string> browser_names(const json& list) {
  std::vector<std::string> names;
  for (const auto& b : list) names.push_back(b.at("browser"));
  return names;
}

class BrowsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fifth argument is the extension point, after -m -A -v -p. Only the web-extension point
    // prints a record, and the final exit makes the other calls succeed with empty output.
    write_program(programs_, "pluginkit",
                  "[ \"$5\" = com.apple.Safari.web-extension ] && "
                  "printf '+    com.example.Reader(1.0)\\tAB12\\t2024-01-01\\t/x.appex\\n'\n"
                  "exit 0\n");
  }
  void install(const std::string& bundle) { make_dir(root_ / ("Applications/" + bundle)); }

  // The order of these members matters: path_ is built from programs_, which must therefore be
  // declared first. The program itself may be written later, in SetUp, since it is looked up only
  // when it is run.
  TempDir root_, programs_;
  ScopedPathPrefix path_{(programs_ / "bin").string()};
  ScopedEnv home_{"HOME", "/Users/tess"};
};

TEST_F(BrowsersTest, ListsInstalledBrowsersInFixedOrder) {
  // The bundles are installed in an order unlike the expected one, so the result cannot simply
  // follow creation order. None has a data folder, yet all are listed.
  for (const char* bundle : {"Safari.app", "Opera.app", "Firefox.app", "Vivaldi.app", "Arc.app",
                             "Brave Browser.app", "Microsoft Edge.app", "Google Chrome.app"})
    install(bundle);
  EXPECT_EQ(browser_names(scan_browsers(root_.path())),
            (std::vector<std::string>{"Google Chrome", "Microsoft Edge", "Brave", "Arc", "Vivaldi",
                                      "Opera", "Firefox", "Safari"}));
}

TEST_F(BrowsersTest, ReadsEachBrowserFromItsOwnDataFolder) {
  install("Google Chrome.app");  // installed but never started: no data folder
  install("Brave Browser.app");
  install("Arc.app");
  install("Firefox.app");
  install("Safari.app");
  const fs::path support = root_ / "Users/tess/Library/Application Support";
  // The same extension in two browsers is listed for each: the seen set is per browser.
  const std::string brave_id = extension_id(1), arc_id = brave_id;
  chrome_extension(support / "BraveSoftware/Brave-Browser/Default", brave_id,
                   {{"name", "Brave Ext"}});
  chrome_extension(support / "Arc/User Data/Profile 3", arc_id,
                   {{"name", "Arc Ext"}, {"permissions", {"tabs"}}});
  // Edge's data without the application is not reported.
  chrome_extension(support / "Microsoft Edge/Default", extension_id(3), {{"name", "Edge Ext"}});
  write_json(support / "Firefox/Profiles/x1.default-release", "extensions.json",
             {{"schemaVersion", 36},
              {"addons",
               {{{"id", "fx@example.org"},
                 {"type", "extension"},
                 {"location", "app-profile"},
                 {"defaultLocale", {{"name", "Fx Ext"}}}}}}});

  // Chrome has an empty list because it has no data folder, and Edge is absent because its
  // application is. Arc's extension is broad through its "tabs" permission, while Brave's, with
  // the same identifier but no permissions, is not. Safari's "Reader" is the last part of the
  // identifier that the fake prints.
  EXPECT_EQ(
      scan_browsers(root_.path()),
      json({
          {{"browser", "Google Chrome"}, {"extensions", json::array()}},
          {{"browser", "Brave"},
           {"extensions", {{{"name", "Brave Ext"}, {"id", brave_id}, {"broad", false}}}}},
          {{"browser", "Arc"},
           {"extensions", {{{"name", "Arc Ext"}, {"id", arc_id}, {"broad", true}}}}},
          {{"browser", "Firefox"},
           {"extensions", {{{"name", "Fx Ext"}, {"id", "fx@example.org"}, {"broad", false}}}}},
          {{"browser", "Safari"},
           {"extensions", {{{"name", "Reader"}, {"id", "com.example.Reader"}, {"broad", false}}}}},
      }));
}

TEST_F(BrowsersTest, WithoutHomeDataFoldersAreAtTheRoot) {
  // This replaces the HOME of the fixture. With an empty home the support folder becomes
  // "/Library/Application Support/", which is then looked up under the root.
  ScopedEnv no_home("HOME", std::nullopt);
  install("Vivaldi.app");
  chrome_extension(root_ / "Library/Application Support/Vivaldi/Default", extension_id(4),
                   {{"name", "Root Ext"}});
  EXPECT_EQ(scan_browsers(root_.path())[0]["extensions"][0]["name"], "Root Ext");
}

TEST_F(BrowsersTest, NothingInstalledIsAnEmptyList) {
  // The result must be an empty array, not null.
  EXPECT_EQ(scan_browsers(root_.path()), json::array());
}

}  // namespace
}  // namespace orvane::device::darwin
