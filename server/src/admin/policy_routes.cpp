#include <nlohmann/json.hpp>

#include "server/src/admin/cursor.hpp"
#include "server/src/admin/policy_diff.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"
#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server::admin {
namespace {

using nlohmann::json;

const char* const kConflict = "the policy was changed by someone else; reload it";

// The validation messages for a policy: the command line's, one for now (it
// stops at the first fault).
std::vector<std::string> policy_errors(const json& policy) {
  try {
    validate_policy(policy);
    return {};
  } catch (const DocumentError& e) {
    return {e.what()};
  }
}

json changes_json(const std::vector<PolicyChange>& changes) {
  json out = json::array();
  for (const auto& c : changes) out.push_back({{"path", c.path}, {"from", c.from}, {"to", c.to}});
  return out;
}

// Saves `policy` as the tenant's new version; `base` as the PUT gave it.
Response save(Api& api, const Call& call, const json& policy,
              std::optional<std::optional<std::int64_t>> base) {
  auto& store = api.portal()->store();
  const auto current = store.current_policy(call.tenant);
  const auto changes = policy_changes(stored_document(current.policy), policy);
  const auto saved = store.save_policy(call.tenant, compact_json(policy), base, call.admin->name,
                                       utc_now(), static_cast<std::int64_t>(changes.size()));
  if (std::holds_alternative<PolicyConflict>(saved))
    return error_response(call.request, http::status::conflict, kConflict);
  api.portal()->changed();
  return json_response(call.request, compact_json({{"version", std::get<std::int64_t>(saved)}}));
}

std::optional<json> policy_member(const Call& call, std::string& error) {
  auto body = admin_body(call.request, error);
  if (!body) return std::nullopt;
  auto it = body->find("policy");
  if (it == body->end()) {
    error = "the request needs a \"policy\" member";
    return std::nullopt;
  }
  return *it;
}

}  // namespace

Response get_policy(Api& api, const Call& call) {
  const auto current = api.portal()->store().current_policy(call.tenant);
  json body = {{"version", current.version ? json(*current.version) : json(nullptr)},
               {"policy", stored_document(current.policy)},
               {"savedAt", optional_text(current.saved_at)},
               {"savedBy", optional_text(current.saved_by)}};
  return json_response(call.request, compact_json(body));
}

Response check_policy(Api& api, const Call& call) {
  std::string error;
  const auto policy = policy_member(call, error);
  if (!policy) return error_response(call.request, http::status::bad_request, error);
  const auto current = api.portal()->store().current_policy(call.tenant);
  json body = {{"errors", policy_errors(*policy)},
               {"changes", changes_json(policy_changes(stored_document(current.policy), *policy))}};
  return json_response(call.request, compact_json(body));
}

Response put_policy(Api& api, const Call& call) {
  std::string error;
  auto body = admin_body(call.request, error);
  if (!body) return error_response(call.request, http::status::bad_request, error);
  auto policy = body->find("policy");
  auto base = body->find("baseVersion");
  if (policy == body->end() || base == body->end() ||
      !(base->is_null() || base->is_number_integer()))
    return error_response(call.request, http::status::bad_request,
                          "the request needs \"policy\" and \"baseVersion\" (a number or null)");
  const auto errors = policy_errors(*policy);
  if (!errors.empty()) {
    json answer = {{"error", "the policy is not valid"}, {"errors", errors}};
    return json_response(call.request, compact_json(answer), http::status::bad_request);
  }
  std::optional<std::int64_t> base_version;
  if (base->is_number_integer()) base_version = base->get<std::int64_t>();
  return save(api, call, *policy, base_version);
}

Response list_policy_versions(Api& api, const Call& call) {
  std::string error;
  const auto page = page_request(target_of(call.request), error);
  if (!page) return error_response(call.request, http::status::bad_request, error);
  std::optional<std::int64_t> before;
  if (page->after) before = page->after->id;
  const auto rows = api.portal()->store().policy_versions(call.tenant, page->limit + 1, before);
  const auto page_json = page_of(
      rows, page->limit,
      [](const auto& r) {
        return Keyset{r.version, r.version};
      },
      [](const auto& r) {
        return json{{"version", r.version},
                    {"savedAt", r.saved_at},
                    {"savedBy", r.saved_by},
                    {"changes", r.changes}};
      });
  return json_response(call.request, compact_json(page_json));
}

Response get_policy_version(Api& api, const Call& call) {
  const auto v = parse_id(call.params.at(1));
  const auto row = v ? api.portal()->store().policy_version(call.tenant, *v) : std::nullopt;
  if (!row) return error_response(call.request, http::status::not_found, "no such version");
  json body = {{"version", row->version},
               {"policy", stored_document(row->policy)},
               {"savedAt", row->saved_at},
               {"savedBy", row->saved_by}};
  return json_response(call.request, compact_json(body));
}

Response rollback_policy(Api& api, const Call& call) {
  const auto v = parse_id(call.params.at(1));
  const auto row = v ? api.portal()->store().policy_version(call.tenant, *v) : std::nullopt;
  if (!row) return error_response(call.request, http::status::not_found, "no such version");
  // A copy of the old version becomes the newest, whatever came between.
  return save(api, call, stored_document(row->policy), std::nullopt);
}

}  // namespace orvane::server::admin
