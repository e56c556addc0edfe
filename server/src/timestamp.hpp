#pragma once
#include <chrono>
#include <string>

namespace orvane::server {

// The current time as ISO 8601 in UTC with milliseconds, e.g. 2025-01-31T14:05:09.123Z.
std::string utc_now();
std::string utc_time(std::chrono::system_clock::time_point when);

}  // namespace orvane::server
