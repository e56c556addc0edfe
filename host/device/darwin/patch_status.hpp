#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/process.hpp"

namespace orvane::device::darwin {

// The title of one "Title:" line of a software-update report: trimmed, every
// leading "Title:" removed, trimmed again, every trailing "," removed.
std::string update_title(std::string_view line);

// Condenses a finished `softwareupdate -l` run into the patch-status record:
// {"count", "titles", "upToDate"}, or {"count": 0, "error", "upToDate": null} when
// the run failed without reporting anything we can read.
nlohmann::json patch_status_from(const CapturedOutput& run);

// Runs `softwareupdate -l` and condenses its report. Never fails: a tool that
// cannot be started gives the unknown shape with the operating system's message.
nlohmann::json os_patch_status();

}  // namespace orvane::device::darwin
