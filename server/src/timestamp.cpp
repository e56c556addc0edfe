/*
 * Formats Unix milliseconds as fixed-width UTC text, so for times from 1970 to 9999 string order
 * is time order.
 */
#include "server/src/timestamp.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace orvane::server {

std::string utc_time(std::int64_t unix_ms) {
  const std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // tm counts years from 1900 and months from 0. For 1234 ms, secs is 1 and the remainder 234,
  // giving 1970-01-01T00:00:01.234Z.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(unix_ms % 1000));
  return buf;
}

std::string utc_now() {
  using namespace std::chrono;
  return utc_time(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace orvane::server
