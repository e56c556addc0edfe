#include <nlohmann/json.hpp>

#include "server/src/admin/credentials.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"

namespace orvane::server::admin {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameBytes = 256;

json session_body(const AdminSession& admin, const std::string& session_id) {
  json tenant = nullptr;
  if (admin.tenant) tenant = {{"id", *admin.tenant}, {"name", admin.tenant_name.value_or("")}};
  return {{"admin", {{"name", admin.name}, {"tenant", tenant}}}, {"csrf", csrf_token(session_id)}};
}

Response locked(const Request& request, std::int64_t seconds) {
  json body = {{"error", "account locked"},
               {"retryAfterSeconds", std::max<std::int64_t>(1, seconds)}};
  auto res = json_response(request, compact_json(body), http::status::locked);
  res.set(http::field::retry_after, std::to_string(std::max<std::int64_t>(1, seconds)));
  return res;
}

}  // namespace

Response sign_in(Api& api, const Call& call) {
  auto& portal = *api.portal();
  const auto& request = call.request;
  if (!portal.allow_sign_in(call.peer)) {
    auto res = error_response(request, http::status::too_many_requests,
                              "too many sign-in attempts from this address; try again later");
    res.set(http::field::retry_after, std::to_string(portal.sign_in_retry_after(call.peer)));
    return res;
  }
  std::string error;
  auto body = admin_body(request, error);
  if (!body) return error_response(request, http::status::bad_request, error);
  const auto name = body->value("name", json()), password = body->value("password", json());
  if (!name.is_string() || !password.is_string() ||
      name.get_ref<const std::string&>().size() > kMaxNameBytes ||
      password.get_ref<const std::string&>().size() > kMaxPasswordBytes)
    return error_response(request, http::status::bad_request, "name and password must be strings");
  const auto& given = password.get_ref<const std::string&>();
  auto& store = portal.store();
  const auto account = store.find_admin(name.get<std::string>());
  if (!account) {
    verify_nothing(given);
    return error_response(request, http::status::unauthorized, "invalid name or password");
  }
  const auto now = portal.now_seconds();
  if (account->locked_until > now) return locked(request, account->locked_until - now);
  if (!verify_password(account->password_hash, given)) {
    const auto until = store.record_failed_sign_in(
        account->id, now, portal.options().max_failed_sign_ins, portal.options().lock_seconds);
    if (until > now) return locked(request, until - now);
    return error_response(request, http::status::unauthorized, "invalid name or password");
  }
  store.record_sign_in(account->id);
  const auto session_id = generate_session_id();
  store.add_session(hash_token(session_id), account->id, now);
  const AdminSession admin{account->id, account->name, account->tenant, account->tenant_name};
  auto res = json_response(request, compact_json(session_body(admin, session_id)));
  res.set(http::field::set_cookie, portal.session_cookie(session_id, api.public_url()));
  return res;
}

Response session_info(Api&, const Call& call) {
  return json_response(call.request, compact_json(session_body(*call.admin, call.session_id)));
}

Response sign_out(Api& api, const Call& call) {
  api.portal()->store().revoke_session(hash_token(call.session_id));
  auto res = empty_response(call.request, http::status::no_content);
  res.set(http::field::set_cookie, api.portal()->cleared_cookie(api.public_url()));
  return res;
}

Response catalogue(Api& api, const Call& call) {
  return json_response(call.request, compact_json(api.portal()->catalogue()));
}

Response tenants(Api& api, const Call& call) {
  json items = json::array();
  for (const auto& t : api.portal()->store().tenant_summaries(call.admin->tenant))
    items.push_back({{"id", t.id},
                     {"name", t.name},
                     {"devices", t.devices},
                     {"activeInstalls", t.active_installs}});
  return json_response(call.request, compact_json({{"items", items}}));
}

}  // namespace orvane::server::admin
