#include "server/src/services/report_intake.hpp"

#include "common/json_input.hpp"
#include "server/src/failures.hpp"
#include "server/src/json_input.hpp"
#include "server/src/report_extract.hpp"
#include "server/src/services/device_fields.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

std::string text_member(const json& object, const char* name) {
  return string_member(object, name).value_or("");
}

}  // namespace

void ReportIntake::take(const TokenGrant& grant, const std::string& kind,
                        const std::string& client_id, std::string_view text) {
  auto body = parse_json(text);
  if (!body || !body->is_object()) throw Invalid();
  Report report{grant.tenant,
                kind,
                client_id,
                utc_now(),
                text_member(*body, "user"),
                text_member(*body, "device"),
                text_member(*body, "appVersion"),
                {},
                grant.token_id};
  if (!fields_fit({report.client_id, report.user, report.device, report.app_version}))
    throw Invalid();
  // The token is a secret; the stored report names it by id instead.
  body->erase("installToken");
  if (report.kind == "alerts") {
    // The action in force when the alert arrived, for the portal's alert list.
    const auto policy = grant.policy ? parse_json(*grant.policy) : std::nullopt;
    const auto threat = body->value("threatId", json());
    if (threat.is_number_integer())
      report.alert_action = alert_action(policy.value_or(json()), threat.get<std::int64_t>(),
                                         text_member(*body, "category"), content_ids_by_label_);
  }
  report.body = compact_json(*body);
  // Checked whole before anything is stored: a report is kept entirely or not at all.
  if (auto refused = check_report_limits(report.kind, *body, report.body.size())) {
    if (refused->too_large) throw TooLarge(refused->message);
    throw Unprocessable(refused->message);
  }
  if (!budget_.charge(grant.token_id, std::string_view(report.received_at).substr(0, 10),
                      report.body.size())) {
    TooMany failure("this install token's storage for today is used up");
    failure.retry_after_seconds = seconds_to_next_day(report.received_at);
    throw failure;
  }
  report.found = extract_report(report.kind, *body);
  store_.add_report(report);
}

}  // namespace orvane::server
