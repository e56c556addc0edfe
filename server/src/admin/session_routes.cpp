/*
 * Answers the portal's session requests and two small reads, the catalogue and the tenant list.
 * Signing in and changing a password follow the same path: check the shape of the body, ask the
 * throttle whether this address and name must wait, check the password, report the outcome to the
 * throttle, and end in start_session. Both that helper and session_info answer with session_body,
 * so a page can get the same data again after a reload.
 */
#include <nlohmann/json.hpp>

#include "server/src/admin/credentials.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"

namespace orvane::server::admin {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameBytes = 256;

// A null tenant marks an administrator who is not bound to one. The CSRF token is derived from the
// session id, so a page needs a fresh one after each new session.
json session_body(const AdminSession& admin, const std::string& session_id) {
  json tenant = nullptr;
  if (admin.tenant) tenant = {{"id", *admin.tenant}, {"name", admin.tenant_name.value_or("")}};
  return {{"admin", {{"name", admin.name}, {"tenant", tenant}}},
          {"csrf", csrf_token(session_id)},
          {"mustChangePassword", admin.must_change_password}};
}

// Too many failed sign-ins with one name from one address.
[[noreturn]] void throttled(std::int64_t seconds) {
  TooMany failure("too many failed sign-ins with this name from this address; try again in " +
                  std::to_string(seconds) + " s");
  failure.details = {{"retryAfterSeconds", seconds}};
  failure.retry_after_seconds = seconds;
  throw failure;
}

// A new session for `admin`, with its cookie.
Response start_session(Api& api, const Request& request, const AdminSession& admin) {
  const auto session_id = api.services().accounts.start_session(admin);
  auto res = json_response(request, compact_json(session_body(admin, session_id)));
  res.set(http::field::set_cookie, api.portal()->session_cookie(session_id, api.public_url()));
  return res;
}

// The type is tested first because get_ref throws on a value that is not a string.
bool is_string_within(const json& value, std::size_t max_bytes) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= max_bytes;
}

}  // namespace

// Failures count per (address, name) the same whether the name exists or not.
Response sign_in(Api& api, const Call& call) {
  // The router answers 404 for portal paths when there is no portal, so the pointer is set here.
  auto& portal = *api.portal();
  const auto& request = call.request;
  if (!portal.allow_sign_in(call.peer)) {
    TooMany failure("too many sign-in attempts from this address; try again later");
    failure.retry_after_seconds = portal.sign_in_retry_after(call.peer);
    throw failure;
  }
  const auto body = admin_body(request);
  // A missing field becomes null and then fails the string check, as a number would.
  const auto name = body.value("name", json()), password = body.value("password", json());
  if (!is_string_within(name, kMaxNameBytes) || !is_string_within(password, kMaxPasswordBytes))
    throw Invalid("name and password must be strings");
  const auto& who = name.get_ref<const std::string&>();
  auto& throttle = portal.sign_in_throttle();
  const auto now = portal.now_seconds();
  // Asked before the password is checked, so during a delay even the right one is refused. With
  // the default options the third failure sets 5 s, the fourth 10 s and the sixth 40 s.
  if (const auto wait = throttle.wait_seconds(call.peer, who, now); wait > 0) throttled(wait);

  const auto admin = api.services().accounts.sign_in(who, password.get_ref<const std::string&>());
  if (!admin) {
    throttle.failed(call.peer, who, now);
    throw Unauthorized("invalid name or password");
  }
  throttle.succeeded(call.peer, who);
  return start_session(api, request, *admin);
}

// The signed-in administrator's own password: the current one is asked for
// again (a session left open is not enough to take over the account). Every
// session of the account ends; this one is replaced by a new one.
Response change_password(Api& api, const Call& call) {
  auto& portal = *api.portal();
  auto& accounts = api.services().accounts;
  const auto body = admin_body(call.request);
  const auto current = body.value("current", json()), chosen = body.value("password", json());
  if (!is_string_within(current, kMaxPasswordBytes) || !chosen.is_string())
    throw Invalid("current and password must be strings");
  const auto& next = chosen.get_ref<const std::string&>();
  // Comes before the throttle and the current password, so an unacceptable new password does not
  // count as a failed attempt.
  Accounts::check_password_rules(next);
  const auto& admin = *call.admin;
  // The same counts as in sign_in, so wrong guesses here and there add up.
  auto& throttle = portal.sign_in_throttle();
  const auto now = portal.now_seconds();
  if (const auto wait = throttle.wait_seconds(call.peer, admin.name, now); wait > 0)
    throttled(wait);
  const auto account = accounts.verify(admin.name, current.get_ref<const std::string&>());
  if (!account) {
    throttle.failed(call.peer, admin.name, now);
    throw Forbidden("the current password is not right");
  }
  // Compared once the current password is proven, so a wrong one is counted even when both fields
  // hold the same text.
  if (next == current.get_ref<const std::string&>())
    throw Unprocessable("the new password must differ from the current one");
  throttle.succeeded(call.peer, admin.name);
  accounts.choose_password(admin.name, next);
  // Must follow choose_password, or the new session would be among those that end. The closing
  // false lifts the demand to choose a password.
  return start_session(api, call.request,
                       {account->id, account->name, account->tenant, account->tenant_name, false});
}

Response session_info(Api&, const Call& call) {
  return json_response(call.request, compact_json(session_body(*call.admin, call.session_id)));
}

Response sign_out(Api& api, const Call& call) {
  api.services().accounts.end_session(call.session_id);
  auto res = empty_response(call.request, http::status::no_content);
  res.set(http::field::set_cookie, api.portal()->cleared_cookie(api.public_url()));
  return res;
}

Response catalogue(Api& api, const Call& call) {
  return json_response(call.request, compact_json(api.portal()->catalogue()));
}

Response tenants(Api& api, const Call& call) {
  // Starts as an array so that an empty list is sent as [] and not as null.
  json items = json::array();
  for (const auto& t : api.services().tenants.summaries(call.admin->tenant))
    items.push_back({{"id", t.id},
                     {"name", t.name},
                     {"devices", t.devices},
                     {"activeInstalls", t.active_installs}});
  return json_response(call.request, compact_json({{"items", items}}));
}

}  // namespace orvane::server::admin
