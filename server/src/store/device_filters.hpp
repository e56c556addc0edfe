#pragma once
// Pieces of the device list's SQL that both database engines share.
#include <string>

#include "server/src/store/devices.hpp"

namespace orvane::server {

// A LIKE pattern (escape character "\") that matches `text` anywhere, with the
// text's own wildcards escaped.
std::string contains_pattern(const std::string& text);

// The condition a patch filter adds to the device list's WHERE clause, starting
// with " AND"; empty for any patch state.
const char* patch_condition(PatchFilter filter);

}  // namespace orvane::server
