#pragma once
// Reports from devices (reports), kept as received, and what the portal takes
// out of them at receipt (the device's row, its inventory, alerts, prompt
// events and their daily counts).
#include <optional>
#include <string>
#include <vector>

#include "server/src/report_extract.hpp"
#include "server/src/store/store_basics.hpp"

namespace orvane::server {

struct Report {
  TenantId tenant = 0;
  std::string kind;  // "device-report", "alerts", "prompt-event"
  std::string client_id, received_at, user, device, app_version;
  std::string body;                      // a JSON object, without the install token
  std::optional<std::int64_t> token_id;  // the install token the report came with
  // For an alert: the action the tenant's policy gave its threat at receipt.
  std::string alert_action = "notify";
  // What the portal's tables take from the body, taken out once at receipt;
  // nullopt when the body is not a JSON object.
  std::optional<Extract> found = std::nullopt;
};

struct StoredReport {
  std::int64_t id = 0;
  std::string tenant, kind, client_id, received_at, user, device, body;
  std::optional<std::int64_t> token_id;
};

class ReportStore {
 public:
  virtual ~ReportStore() = default;

  virtual void add_report(const Report& report) = 0;
  // Newest first, at most `limit`, of one tenant or all.
  virtual std::vector<StoredReport> reports(std::optional<TenantId> tenant, int limit) = 0;
  // Retention: deletes at most `batch` reports, alerts and prompt events
  // received before `cutoff` (an ISO 8601 UTC time as utc_now() writes it);
  // returns the most it deleted of any of them.
  virtual std::int64_t delete_reports_before(const std::string& cutoff, int batch) = 0;
};

}  // namespace orvane::server
