/*
 * Lists the installed browsers of a Linux machine with the extensions in their profiles. Fixed
 * tables give each browser's program files and data folders, and Paths turns their short notation
 * into real paths below the scan root. A browser is reported only if one of its programs exists;
 * its profiles are then gathered from all its data folders, whichever way it was installed.
 * Chromium-based browsers come first and share one reader, and Firefox follows with its own.
 */
#include "host/device/linux/browsers.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/environment.hpp"
#include "common/utf8.hpp"
#include "host/device/chromium.hpp"
#include "host/device/firefox.hpp"
#include "host/device/probe.hpp"

namespace orvane::device::linux {
namespace {

namespace fs = std::filesystem;

// Paths starting with "~" are under HOME; with "%" under the configuration home
// ($XDG_CONFIG_HOME, else ~/.config).
struct Browser {
  std::string_view name;
  // The order affects only how soon the search ends, not the result.
  std::vector<std::string_view> programs;   // any one present: the browser is installed
  std::vector<std::string_view> data_dirs;  // Chromium data folders, or Firefox profile folders
};

// The report keeps this row order. The data folders of a row cover its ordinary, Snap and Flatpak
// installs, which keep their profiles apart.
const std::vector<Browser>& chromium_browsers() {
  static const std::vector<Browser> rows = {
      {"Google Chrome",
       {"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
        "/var/lib/flatpak/exports/bin/com.google.Chrome",
        "~/.local/share/flatpak/exports/bin/com.google.Chrome"},
       {"%/google-chrome", "~/.var/app/com.google.Chrome/config/google-chrome"}},
      {"Chromium",
       {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/lib/chromium/chromium",
        "/snap/bin/chromium", "/var/lib/flatpak/exports/bin/org.chromium.Chromium",
        "~/.local/share/flatpak/exports/bin/org.chromium.Chromium"},
       {"%/chromium", "~/snap/chromium/common/chromium",
        "~/.var/app/org.chromium.Chromium/config/chromium"}},
      {"Microsoft Edge",
       {"/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge",
        "/var/lib/flatpak/exports/bin/com.microsoft.Edge",
        "~/.local/share/flatpak/exports/bin/com.microsoft.Edge"},
       {"%/microsoft-edge", "~/.var/app/com.microsoft.Edge/config/microsoft-edge"}},
      {"Brave",
       {"/opt/brave.com/brave/brave", "/usr/bin/brave-browser", "/usr/bin/brave-browser-stable",
        "/snap/bin/brave", "/var/lib/flatpak/exports/bin/com.brave.Browser",
        "~/.local/share/flatpak/exports/bin/com.brave.Browser"},
       {"%/BraveSoftware/Brave-Browser", "~/snap/brave/current/.config/BraveSoftware/Brave-Browser",
        "~/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"}},
      {"Vivaldi",
       {"/opt/vivaldi/vivaldi", "/usr/bin/vivaldi-stable", "/usr/bin/vivaldi"},
       {"%/vivaldi"}},
      {"Opera",
       {"/usr/lib/x86_64-linux-gnu/opera/opera", "/usr/bin/opera", "/snap/bin/opera"},
       {"%/opera", "~/snap/opera/current/.config/opera"}},
  };
  return rows;
}

// Kept out of the table above because its data folders hold Firefox profiles, which go to
// firefox_extensions and not to the Chromium reader.
const Browser& firefox() {
  static const Browser row = {
      "Firefox",
      {"/usr/bin/firefox", "/usr/bin/firefox-esr", "/usr/lib/firefox/firefox",
       "/usr/lib/firefox-esr/firefox-esr", "/opt/firefox/firefox", "/snap/bin/firefox",
       "/var/lib/flatpak/exports/bin/org.mozilla.firefox",
       "~/.local/share/flatpak/exports/bin/org.mozilla.firefox"},
      {"~/.mozilla/firefox", "~/snap/firefox/common/.mozilla/firefox",
       "~/.var/app/org.mozilla.firefox/.mozilla/firefox"},
  };
  return row;
}

// Reads HOME and the configuration home once, when it is built, so all lookups of a scan use the
// same values.
class Paths {
 public:
  explicit Paths(fs::path root) : root_(std::move(root)), home_(home_or_empty()) {
    auto config = env_var("XDG_CONFIG_HOME");
    // A relative, empty or non-UTF-8 XDG_CONFIG_HOME is ignored. With HOME at /home/a,
    // "%/chromium" becomes /home/a/.config/chromium; with the variable set to /cfg it becomes
    // /cfg/chromium. home_ is already set here, as members are initialised before the
    // constructor's body.
    config_ =
        config && config->starts_with('/') && is_valid_utf8(*config) ? *config : home_ + "/.config";
  }
  // Only the first character is treated as a marker and replaced; a path without one is taken as
  // absolute. The root is put in front in all three cases.
  fs::path operator()(std::string_view path) const {
    if (path.starts_with('~')) return under_root(root_, home_ + std::string(path.substr(1)));
    if (path.starts_with('%')) return under_root(root_, config_ + std::string(path.substr(1)));
    return under_root(root_, path);
  }
  bool installed(const Browser& browser) const {
    for (std::string_view program : browser.programs)
      if (path_exists((*this)(program))) return true;
    return false;
  }

 private:
  fs::path root_;
  std::string home_, config_;
};

// Chromium keeps one folder per profile ("Default", "Profile 1", ...) in its data
// folder; Opera on Linux uses the data folder itself as its one profile.
std::vector<fs::path> profiles_of(const Paths& paths, const Browser& browser) {
  std::vector<fs::path> profiles;
  for (std::string_view dir : browser.data_dirs) {
    const fs::path data_dir = paths(dir);
    // An "Extensions" folder directly inside the data folder marks the data folder itself as a
    // profile. The usual profile folders are still added after it, so both layouts can be present.
    if (directory_exists(data_dir / "Extensions")) profiles.push_back(data_dir);
    for (auto& profile : chromium_profiles(data_dir)) profiles.push_back(std::move(profile));
  }
  return profiles;
}

// Takes the array by value and moves it into the record, so callers that pass a temporary or a
// moved array avoid a deep copy.
nlohmann::json browser_record(std::string_view name, nlohmann::json extensions) {
  return {{"browser", name}, {"extensions", std::move(extensions)}};
}

}  // namespace

nlohmann::json scan_browsers(const fs::path& root) {
  const Paths paths(root);
  auto list = nlohmann::json::array();
  for (const auto& browser : chromium_browsers()) {
    // Data folders left behind by a removed browser are not reported, because the programs are
    // checked first.
    if (!paths.installed(browser)) continue;
    list.push_back(
        browser_record(browser.name, extensions_of_profiles(profiles_of(paths, browser))));
  }
  if (paths.installed(firefox())) {
    // One array takes the records of all Firefox data folders, so Firefox appears once in the
    // list. It stays empty if no profile has extensions, and the browser is still reported.
    auto extensions = nlohmann::json::array();
    for (std::string_view dir : firefox().data_dirs)
      for (auto& record : firefox_extensions(paths(dir))) extensions.push_back(std::move(record));
    list.push_back(browser_record(firefox().name, std::move(extensions)));
  }
  return list;
}

}  // namespace orvane::device::linux
