#pragma once
#include <cstdint>
#include <string>

namespace orvane::server {

// The current time as ISO 8601 in UTC with milliseconds, e.g. 2025-01-31T14:05:09.123Z.
std::string utc_now();

// The same for a time in milliseconds since the Unix epoch.
std::string utc_time(std::int64_t unix_ms);

}  // namespace orvane::server
