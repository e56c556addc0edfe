/*
 * Builds the browser list by testing for an application bundle under the root and, when it is
 * there, asking the matching extension reader for its records. The Chromium family shares one loop
 * driven by a table, while Firefox and Safari have their own steps after it. The order of the
 * table and of those steps is the order of the result.
 */
#include "host/device/darwin/browsers.hpp"

#include <array>
#include <string>
#include <string_view>

#include "host/device/chromium.hpp"
#include "host/device/darwin/safari.hpp"
#include "host/device/firefox.hpp"
#include "host/device/probe.hpp"

namespace orvane::device::darwin {
namespace {

struct ChromiumBrowser {
  std::string_view name;
  std::string_view bundle;
  std::string_view data_folder;  // under ~/Library/Application Support
};

constexpr std::array<ChromiumBrowser, 6> kChromiumBrowsers = {{
    {"Google Chrome", "/Applications/Google Chrome.app", "Google/Chrome"},
    {"Microsoft Edge", "/Applications/Microsoft Edge.app", "Microsoft Edge"},
    {"Brave", "/Applications/Brave Browser.app", "BraveSoftware/Brave-Browser"},
    {"Arc", "/Applications/Arc.app", "Arc/User Data"},
    {"Vivaldi", "/Applications/Vivaldi.app", "Vivaldi"},
    {"Opera", "/Applications/Opera.app", "com.operasoftware.Opera"},
}};

nlohmann::json browser_record(std::string_view name, nlohmann::json extensions) {
  return {{"browser", name}, {"extensions", std::move(extensions)}};
}

}  // namespace

nlohmann::json scan_browsers(const std::filesystem::path& root) {
  auto list = nlohmann::json::array();
  const std::string support = home_or_empty() + "/Library/Application Support/";

  for (const auto& browser : kChromiumBrowsers) {
    // The bundle decides, not the data: a data folder without its application is not reported, and
    // a browser without a data folder is still listed.
    if (!path_exists(under_root(root, browser.bundle))) continue;
    const auto data_dir = under_root(root, support + std::string(browser.data_folder));
    list.push_back(browser_record(browser.name, chromium_extensions(data_dir)));
  }
  if (path_exists(under_root(root, "/Applications/Firefox.app")))
    list.push_back(browser_record(
        "Firefox", firefox_extensions(under_root(root, support + "Firefox/Profiles"))));
  // The Safari reader takes no root, so under another root only this bundle check follows it.
  if (path_exists(under_root(root, "/Applications/Safari.app")))
    list.push_back(browser_record("Safari", safari_extensions()));
  return list;
}

}  // namespace orvane::device::darwin
