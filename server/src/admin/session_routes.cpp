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
  return {{"admin", {{"name", admin.name}, {"tenant", tenant}}},
          {"csrf", csrf_token(session_id)},
          {"mustChangePassword", admin.must_change_password}};
}

Response invalid(const Request& request) {
  return error_response(request, http::status::unauthorized, "invalid name or password");
}

Response throttled(const Request& request, std::int64_t seconds) {
  json body = {
      {"error", "too many failed sign-ins with this name from this address; try again in " +
                    std::to_string(seconds) + " s"},
      {"retryAfterSeconds", seconds}};
  auto res = json_response(request, compact_json(body), http::status::too_many_requests);
  res.set(http::field::retry_after, std::to_string(seconds));
  return res;
}

// A new session for `admin`, with its cookie.
Response start_session(Api& api, const Request& request, const AdminSession& admin) {
  auto& portal = *api.portal();
  const auto session_id = generate_session_id();
  portal.store().add_session(hash_token(session_id), admin.admin_id, portal.now_seconds());
  auto res = json_response(request, compact_json(session_body(admin, session_id)));
  res.set(http::field::set_cookie, portal.session_cookie(session_id, api.public_url()));
  return res;
}

bool is_string_within(const json& value, std::size_t max_bytes) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= max_bytes;
}

}  // namespace

// Every name, known or not, costs one password verification and counts
// failures the same way, so neither the answer nor its time tells whether an
// account exists.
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
  if (!is_string_within(name, kMaxNameBytes) || !is_string_within(password, kMaxPasswordBytes))
    return error_response(request, http::status::bad_request, "name and password must be strings");
  const auto& who = name.get_ref<const std::string&>();
  const auto& given = password.get_ref<const std::string&>();
  auto& throttle = portal.sign_in_throttle();
  const auto now = portal.now_seconds();
  if (const auto wait = throttle.wait_seconds(call.peer, who, now); wait > 0)
    return throttled(request, wait);

  auto& store = portal.store();
  const auto account = store.find_admin(who);
  bool ok = false;
  if (account) {
    ok = verify_password(account->password_hash, given);
    // A one-time password signs in once: a used one is as wrong as any other.
    if (ok && account->password_kind == PasswordKind::one_time_used) ok = false;
    if (ok && account->password_kind == PasswordKind::one_time)
      ok = store.use_one_time_password(account->id);
  } else {
    verify_nothing(given);
  }
  if (!ok) {
    throttle.failed(call.peer, who, now);
    return invalid(request);
  }
  throttle.succeeded(call.peer, who);
  return start_session(api, request,
                       {account->id, account->name, account->tenant, account->tenant_name,
                        account->password_kind != PasswordKind::chosen});
}

// The signed-in administrator's own password: the current one is asked for
// again (a session left open is not enough to take over the account). Every
// session of the account ends; this one is replaced by a new one.
Response change_password(Api& api, const Call& call) {
  auto& portal = *api.portal();
  const auto& request = call.request;
  std::string error;
  auto body = admin_body(request, error);
  if (!body) return error_response(request, http::status::bad_request, error);
  const auto current = body->value("current", json()), chosen = body->value("password", json());
  if (!is_string_within(current, kMaxPasswordBytes) || !chosen.is_string())
    return error_response(request, http::status::bad_request,
                          "current and password must be strings");
  const auto& next = chosen.get_ref<const std::string&>();
  if (next.size() < kMinPasswordBytes || next.size() > kMaxPasswordBytes)
    return error_response(request, http::status::unprocessable_entity,
                          "a password has " + std::to_string(kMinPasswordBytes) + " to " +
                              std::to_string(kMaxPasswordBytes) + " characters");
  const auto& admin = *call.admin;
  auto& throttle = portal.sign_in_throttle();
  const auto now = portal.now_seconds();
  if (const auto wait = throttle.wait_seconds(call.peer, admin.name, now); wait > 0)
    return throttled(request, wait);
  auto& store = portal.store();
  const auto account = store.find_admin(admin.name);
  if (!account || !verify_password(account->password_hash, current.get_ref<const std::string&>())) {
    throttle.failed(call.peer, admin.name, now);
    return error_response(request, http::status::forbidden, "the current password is not right");
  }
  if (next == current.get_ref<const std::string&>())
    return error_response(request, http::status::unprocessable_entity,
                          "the new password must differ from the current one");
  throttle.succeeded(call.peer, admin.name);
  store.set_admin_password(admin.name, hash_password(next), PasswordKind::chosen);
  return start_session(api, request,
                       {account->id, account->name, account->tenant, account->tenant_name, false});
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
