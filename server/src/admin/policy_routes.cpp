/*
 * Serves a tenant's policy to administrators: reading the current one, checking a draft, saving
 * it, and listing, fetching or restoring versions. The handlers check the shape of the request and
 * hand the rest to the policies service. Saving and rolling back both answer through saved with
 * the version number the service returns; both pass on the administrator's name, so call.admin
 * must be set for them.
 */
#include <nlohmann/json.hpp>

#include "server/src/admin/cursor.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"

namespace orvane::server::admin {
namespace {

using nlohmann::json;

json changes_json(const std::vector<PolicyChange>& changes) {
  json out = json::array();
  for (const auto& c : changes) out.push_back({{"path", c.path}, {"from", c.from}, {"to", c.to}});
  return out;
}

Response saved(const Call& call, std::int64_t version) {
  return json_response(call.request, compact_json({{"version", version}}));
}

}  // namespace

Response get_policy(Api& api, const Call& call) {
  const auto current = api.services().policies.current(call.tenant);
  // Without a version the answer holds null, a value that put_policy accepts as baseVersion, so a
  // client can send back what it read here.
  json body = {{"version", current.version ? json(*current.version) : json(nullptr)},
               {"policy", stored_document(current.policy)},
               {"savedAt", optional_text(current.saved_at)},
               {"savedBy", optional_text(current.saved_by)}};
  return json_response(call.request, compact_json(body));
}

Response check_policy(Api& api, const Call& call) {
  const auto body = admin_body(call.request);
  const auto policy = body.find("policy");
  if (policy == body.end()) throw Invalid("the request needs a \"policy\" member");
  const auto check = api.services().policies.check(call.tenant, *policy);
  // Errors found in the draft go out as data next to its changes, not as a thrown Invalid; that is
  // kept for a request without the policy member.
  return json_response(call.request, compact_json({{"errors", check.errors},
                                                   {"changes", changes_json(check.changes)}}));
}

Response put_policy(Api& api, const Call& call) {
  const auto body = admin_body(call.request);
  const auto policy = body.find("policy");
  const auto base = body.find("baseVersion");
  // baseVersion must be present even when it is null: leaving it out is refused, not taken as
  // having no base. The tests against end come first because a missing member cannot be
  // dereferenced.
  if (policy == body.end() || base == body.end() || !(base->is_null() || base->is_number_integer()))
    throw Invalid("the request needs \"policy\" and \"baseVersion\" (a number or null)");
  std::optional<std::int64_t> base_version;
  if (base->is_number_integer()) base_version = base->get<std::int64_t>();
  return saved(call,
               api.services().policies.save(call.tenant, *policy, base_version, call.admin->name));
}

Response list_policy_versions(Api& api, const Call& call) {
  const auto page = page_request(target_of(call.request));
  // Both parts of this list's cursor hold the version number; the id is the one read back, and the
  // sort value is ignored.
  std::optional<std::int64_t> before;
  if (page.after) before = page.after->id;
  const auto rows = api.services().policies.versions(call.tenant, page.limit + 1, before);
  const auto page_json = page_of(
      rows, page.limit,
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
  // Text that is no valid id gets a not-found answer, as in rollback_policy, without asking the
  // service.
  if (!v) throw NotFound("no such version");
  const auto row = api.services().policies.version(call.tenant, *v);
  json body = {{"version", row.version},
               {"policy", stored_document(row.policy)},
               {"savedAt", row.saved_at},
               {"savedBy", row.saved_by}};
  return json_response(call.request, compact_json(body));
}

Response rollback_policy(Api& api, const Call& call) {
  const auto v = parse_id(call.params.at(1));
  if (!v) throw NotFound("no such version");
  return saved(call, api.services().policies.roll_back(call.tenant, *v, call.admin->name));
}

}  // namespace orvane::server::admin
