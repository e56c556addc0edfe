#pragma once
// How much one device report may hold. An install token sits in every enrolled
// device's configuration file, so these limits, not the token, are what keeps a
// holder of one from filling the server's disk. They fit real reports with room
// to spare: names, versions and titles are short, inventories have at most a
// few thousand entries.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::server {

// Any text in a report (a tool, browser or extension name, a version, a patch
// title, a member name).
inline constexpr std::size_t kMaxReportTextBytes = 256;
// Entries of any list (tools, browsers, a browser's extensions, patch titles).
inline constexpr std::size_t kMaxReportListEntries = 5000;
// Members of any object in a report.
inline constexpr std::size_t kMaxReportObjectMembers = 256;
// The stored document, as compact JSON: a device report with full inventories,
// or an alert or prompt event (a few hundred bytes when real).
inline constexpr std::size_t kMaxDeviceReportBytes = 256 * 1024;
inline constexpr std::size_t kMaxEventBytes = 16 * 1024;

struct ReportLimitError {
  bool too_large = false;  // the whole document (413), else one member (422)
  std::string message;     // names the member and the limit
};

// Nullopt when `body` (the report of `kind`, as it will be stored) is within
// the limits.
std::optional<ReportLimitError> check_report_limits(std::string_view kind,
                                                    const nlohmann::json& body,
                                                    std::size_t stored_bytes);

// Bytes each install token may have stored per UTC day. Kept in memory: a
// restart starts the day's count again, which at worst doubles a day's budget.
// Thread-safe.
class StorageBudget {
 public:
  explicit StorageBudget(std::uint64_t bytes_per_day) : bytes_per_day_(bytes_per_day) {}

  // Counts `bytes` against the token's budget for `day` ("YYYY-MM-DD"); false,
  // counting nothing, when they do not fit. A budget of 0 is no limit.
  bool charge(std::int64_t token_id, std::string_view day, std::uint64_t bytes);

 private:
  struct Spent {
    std::string day;
    std::uint64_t bytes = 0;
  };
  const std::uint64_t bytes_per_day_;
  std::mutex mutex_;
  std::unordered_map<std::int64_t, Spent> spent_;
};

// Whole seconds from `now` (ISO 8601 UTC as utc_now() writes it) to the next
// UTC midnight, at least 1.
int seconds_to_next_day(std::string_view now);

}  // namespace orvane::server
