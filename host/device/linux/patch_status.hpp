#pragma once
// Pending updates of a Linux machine, from the distribution's own package
// manager: apt's simulation on Debian and Ubuntu, dnf on Fedora and RHEL.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/process.hpp"

namespace orvane::device::linux {

// "package (old → new)"; "package (new)" when the installed version is unknown.
std::string update_title(std::string_view package, std::string_view installed,
                         std::string_view candidate);

// Condenses `apt-get --simulate dist-upgrade`: one title per "Inst" line that
// upgrades an installed package. A failed run gives {"count": 0, "error",
// "upToDate": null}.
nlohmann::json apt_status_from(const CapturedOutput& run);

// The "name.arch version repository" rows of a `dnf check-update` run (exit 100
// when updates are pending, 0 when none), as name.arch -> version.
std::map<std::string, std::string> dnf_updates(std::string_view report);

// Condenses a `dnf check-update` run; `installed` maps name.arch to the installed
// version (from rpm). A run that ends with any other status is a failure.
nlohmann::json dnf_status_from(const CapturedOutput& run,
                               const std::map<std::string, std::string>& installed);

// Asks the package manager of the distribution described under `root`
// (/etc/os-release): dnf first on the Fedora family, apt-get first elsewhere,
// the other when the first cannot be started. Never fails: without either tool,
// or when the tool fails, `upToDate` is null and `error` says why.
nlohmann::json os_patch_status(const std::filesystem::path& root = "/");

}  // namespace orvane::device::linux
