#pragma once
// Reports from devices: the body parsed once, checked against the limits and
// the token's storage for the day, what the portal's tables need taken out
// once, and the store handed the ready rows.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/src/report_limits.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

class ReportIntake {
 public:
  // `storage_per_day`: bytes of reports each token may have stored per UTC day
  // (0: no limit). `content_ids_by_label`: "Content: <label>" -> content rule id.
  ReportIntake(Store& store, std::uint64_t storage_per_day,
               const nlohmann::json& content_ids_by_label)
      : store_(store), budget_(storage_per_day), content_ids_by_label_(content_ids_by_label) {}

  // Keeps one report of `kind` ("device-report", "alerts", "prompt-event"),
  // entirely or not at all. Invalid (without a message) for a body that is not
  // a JSON object or names that do not fit; TooLarge or Unprocessable over a
  // limit; TooMany when the token's storage for today is used up.
  void take(const TokenGrant& grant, const std::string& kind, const std::string& client_id,
            std::string_view body);

  // Retention: at most `batch` of the reports (and of the alerts and prompt
  // events taken out of them) received before `cutoff`; returns the most it
  // deleted of any of them.
  std::int64_t delete_before(const std::string& cutoff, int batch) {
    return store_.delete_reports_before(cutoff, batch);
  }

  // Newest first, at most `limit`, of one tenant or all.
  std::vector<StoredReport> newest(std::optional<TenantId> tenant, int limit) {
    return store_.reports(tenant, limit);
  }

 private:
  Store& store_;
  StorageBudget budget_;
  const nlohmann::json& content_ids_by_label_;
};

}  // namespace orvane::server
