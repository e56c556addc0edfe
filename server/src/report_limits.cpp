/*
 * Bounds what a report may contain and how much may be stored. check_report_limits walks the whole
 * body and returns the first breach it meets, with a path to the offending node, before it looks
 * at the total size. StorageBudget counts the bytes per token and day under its mutex, and
 * seconds_to_next_day gives the time left until the day changes.
 */
#include "server/src/report_limits.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace orvane::server {
namespace {

using nlohmann::json;

std::string member_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

ReportLimitError member_error(const std::string& path, const std::string& what) {
  // The flag is false for a breach inside the body and true for the total size below, which keeps
  // the two apart.
  return {false, (path.empty() ? std::string("the report") : path) + ": " + what};
}

std::string what_kind(std::string_view kind) {
  if (kind == "alerts") return "an alert";
  if (kind == "prompt-event") return "a prompt event";
  return "a device report";
}

}  // namespace

std::optional<ReportLimitError> check_report_limits(std::string_view kind, const json& body,
                                                    std::size_t stored_bytes) {
  // Every node once, without recursion (depth is bounded by the parser).
  std::vector<std::pair<const json*, std::string>> pending{{&body, std::string()}};
  while (!pending.empty()) {
    // The entry is moved out before pop_back destroys it. Nodes are pointers into the body, and
    // the last one queued is visited first, so of several breaches the one reported need not be
    // the first in the text.
    auto [node, path] = std::move(pending.back());
    pending.pop_back();
    if (node->is_string()) {
      if (node->get_ref<const std::string&>().size() > kMaxReportTextBytes)
        return member_error(path, "longer than " + std::to_string(kMaxReportTextBytes) + " bytes");
    } else if (node->is_array()) {
      // Checked before the entries are queued, so an oversized list never fills the stack.
      if (node->size() > kMaxReportListEntries)
        return member_error(path,
                            "more than " + std::to_string(kMaxReportListEntries) + " entries");
      for (std::size_t i = 0; i < node->size(); ++i)
        pending.emplace_back(&(*node)[i], path + "[" + std::to_string(i) + "]");
    } else if (node->is_object()) {
      if (node->size() > kMaxReportObjectMembers)
        return member_error(path,
                            "more than " + std::to_string(kMaxReportObjectMembers) + " members");
      for (const auto& [name, value] : node->items()) {
        if (name.size() > kMaxReportTextBytes)
          return member_error(
              path, "a member name longer than " + std::to_string(kMaxReportTextBytes) + " bytes");
        pending.emplace_back(&value, member_path(path, name));
      }
    }
  }
  // Every kind other than "device-report" gets the event limit.
  const auto limit = kind == "device-report" ? kMaxDeviceReportBytes : kMaxEventBytes;
  if (stored_bytes > limit)
    return ReportLimitError{
        true, what_kind(kind) + " is larger than " + std::to_string(limit / 1024) + " KiB"};
  return std::nullopt;
}

bool StorageBudget::charge(std::int64_t token_id, std::string_view day, std::uint64_t bytes) {
  if (bytes_per_day_ == 0) return true;
  std::lock_guard lock(mutex_);
  auto& spent = spent_[token_id];
  // A new day replaces the old count, so each token keeps a single entry.
  if (spent.day != day) spent = {std::string(day), 0};
  // A refused charge adds nothing: with 900 of 1000 spent, 200 is refused but a later 100 still
  // fits.
  if (spent.bytes + bytes > bytes_per_day_) return false;
  spent.bytes += bytes;
  return true;
}

int seconds_to_next_day(std::string_view now) {
  // "YYYY-MM-DDTHH:MM:SS..."
  auto number = [&](std::size_t at) {
    return now.size() >= at + 2 ? (now[at] - '0') * 10 + (now[at + 1] - '0') : 0;
  };
  // "T23:59:30" gives 86370 seconds elapsed and 30 left; a leap second, 23:59:60, would give 0 and
  // is raised to 1. Fields missing from short text count as 0.
  const int elapsed = number(11) * 3600 + number(14) * 60 + number(17);
  return std::max(1, 24 * 3600 - elapsed);
}

}  // namespace orvane::server
