/*
 * Takes an HTTP request from arrival to answer. handle() wraps route(), which matches the path
 * against the route table, settles who is calling and runs the row's handler. Device rows that
 * carry a token get a grant and a rate limit there; portal rows go through admin_call for the
 * session, CSRF and tenant checks. A refusal is thrown as a Failure and answered inside route(),
 * so the common headers still reach it, while other exceptions become a bare 500 in handle().
 * Handlers see their caller through pointers in Call that are valid until they return.
 */
#include "server/src/api.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "server/src/admin/credentials.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"
#include "server/src/failure_response.hpp"
#include "server/src/json_input.hpp"
#include "server/src/release_manifest.hpp"
#include "server/src/report_extract.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/url.hpp"

namespace orvane::server {

namespace {

using nlohmann::json;

// preflight() checks requested headers against this list, so a further custom header sent by the
// page must be added here.
constexpr std::string_view kAllowedHeaders = "Content-Type, X-Client-Id, X-Install-Token";
constexpr std::string_view kAdminPrefix = "/admin/api/";
// Also used as a prefix in admin_call: /admin/api/session/password starts with it, so the password
// change stays reachable while one is demanded.
constexpr std::string_view kSessionPath = "/admin/api/session";

}  // namespace

// One row of the routing table. The csrf and tenant_scoped flags are read in admin_call() alone,
// so setting them on a device row has no effect.
struct Api::Route {
  // How a route is authorised.
  enum class Auth {
    none,            // nobody in particular
    header_or_none,  // X-Install-Token when present and non-empty (else served as not enrolled)
    header,          // X-Install-Token, required: 401 without a valid one
    path,            // the install token is the path's {} segment: 404 without a valid one
    session,         // an administrator's live session: 401 without one
  };
  using Handler = Response (*)(Api&, const Call&);

  // Segments separated by "/"; "{}" matches one non-empty segment (a
  // parameter), a final "*" any rest.
  std::string_view path;
  http::verb method;
  bool cors;  // called by the page from its own origin (preflight and CORS headers)
  Auth auth;
  // State-changing admin request: the Origin must be the server's own and,
  // with a session, X-CSRF-Token must be the session's.
  bool csrf;
  // The first {} is a tenant id the administrator must be allowed to see.
  bool tenant_scoped;
  Handler handle;

  // The parameters when `target_path` matches.
  std::optional<std::vector<std::string_view>> match(std::string_view target_path) const {
    // Walks pattern and target one segment at a time, each keeping its leading slash. "/d/{}"
    // against "/d/abc" first compares "/d" with "/d", then takes "abc" as the parameter.
    // Parameters are views into target_path and must not outlive it.
    std::vector<std::string_view> params;
    std::string_view pattern = path, rest = target_path;
    while (!pattern.empty()) {
      if (pattern == "*") return params;
      const auto p_end = pattern.find('/', 1), r_end = rest.find('/', 1);
      const auto p_seg = pattern.substr(0, p_end), r_seg = rest.substr(0, r_end);
      if (p_seg == "/{}") {
        // Needs a character after the slash, so "/d/" does not match "/d/{}".
        if (r_seg.size() < 2) return std::nullopt;
        params.push_back(r_seg.substr(1));
      } else if (p_seg == "/*") {
        return params;
      } else if (p_seg != r_seg) {
        return std::nullopt;
      }
      pattern = p_end == std::string_view::npos ? std::string_view() : pattern.substr(p_end);
      rest = r_end == std::string_view::npos ? std::string_view() : rest.substr(r_end);
    }
    if (!rest.empty()) return std::nullopt;
    return params;
  }

  static const std::vector<Route> table;
};

using Auth = Api::Route::Auth;
using http::verb;

const std::vector<Api::Route> Api::Route::table = {
    // The device API.
    {"/api/policy", verb::get, true, Auth::header_or_none, false, false,
     [](Api& a, const Call& c) { return a.policy(c); }},
    {"/d/{}", verb::get, true, Auth::path, false, false,
     [](Api& a, const Call& c) { return a.provision(c); }},
    {"/api/device-report", verb::post, true, Auth::header, false, false,
     [](Api& a, const Call& c) { return a.report(c); }},
    {"/api/alerts", verb::post, true, Auth::header, false, false,
     [](Api& a, const Call& c) { return a.report(c); }},
    {"/api/prompt-event", verb::post, true, Auth::header, false, false,
     [](Api& a, const Call& c) { return a.report(c); }},
    // read by the host's updater, never by a page
    {"/api/update", verb::get, false, Auth::none, false, false,
     [](Api& a, const Call& c) { return a.update(c); }},
    // for load balancers: 200 while the database answers
    {"/healthz", verb::get, false, Auth::none, false, false,
     [](Api& a, const Call& c) { return a.health(c); }},

    // The portal's pages.
    {"/portal", verb::get, false, Auth::none, false, false, &admin::portal_redirect},
    {"/portal/*", verb::get, false, Auth::none, false, false, &admin::portal_page},

    // The portal's API.
    {"/admin/api/session", verb::post, false, Auth::none, true, false, &admin::sign_in},
    {"/admin/api/session", verb::get, false, Auth::session, false, false, &admin::session_info},
    {"/admin/api/session", verb::delete_, false, Auth::session, true, false, &admin::sign_out},
    {"/admin/api/session/password", verb::post, false, Auth::session, true, false,
     &admin::change_password},
    {"/admin/api/catalogue", verb::get, false, Auth::session, false, false, &admin::catalogue},
    {"/admin/api/tenants", verb::get, false, Auth::session, false, false, &admin::tenants},
    {"/admin/api/tenants/{}/installs", verb::get, false, Auth::session, false, true,
     &admin::list_installs},
    {"/admin/api/tenants/{}/installs", verb::post, false, Auth::session, true, true,
     &admin::create_install},
    {"/admin/api/tenants/{}/installs/{}/revoke", verb::post, false, Auth::session, true, true,
     &admin::revoke_install},
    {"/admin/api/tenants/{}/policy", verb::get, false, Auth::session, false, true,
     &admin::get_policy},
    {"/admin/api/tenants/{}/policy", verb::put, false, Auth::session, true, true,
     &admin::put_policy},
    {"/admin/api/tenants/{}/policy/check", verb::post, false, Auth::session, true, true,
     &admin::check_policy},
    {"/admin/api/tenants/{}/policy/versions", verb::get, false, Auth::session, false, true,
     &admin::list_policy_versions},
    {"/admin/api/tenants/{}/policy/versions/{}", verb::get, false, Auth::session, false, true,
     &admin::get_policy_version},
    {"/admin/api/tenants/{}/policy/versions/{}/rollback", verb::post, false, Auth::session, true,
     true, &admin::rollback_policy},
    {"/admin/api/tenants/{}/devices", verb::get, false, Auth::session, false, true,
     &admin::list_devices},
    {"/admin/api/tenants/{}/devices/{}", verb::get, false, Auth::session, false, true,
     &admin::get_device},
    {"/admin/api/tenants/{}/alerts", verb::get, false, Auth::session, false, true,
     &admin::list_alerts},
    {"/admin/api/tenants/{}/overview", verb::get, false, Auth::session, false, true,
     &admin::overview},
    {"/admin/api/tenants/{}/inventory", verb::get, false, Auth::session, false, true,
     &admin::inventory},
};

namespace {

Response empty(const Request& request, http::status status) {
  return empty_response(request, status);
}

std::string header(const Request& request, std::string_view name) {
  return header_value(request, name);
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

namespace {

// Without a portal, the callback, idle time and clock keep the defaults of ServiceOptions. With
// one, the services and Portal get the same clock function.
ServiceOptions service_options(const ApiOptions& api, const PortalOptions* portal) {
  ServiceOptions options;
  options.token_storage_per_day = api.token_storage_per_day;
  if (portal) {
    options.on_change = portal->on_change;
    options.session_idle_seconds = portal->session_idle_seconds;
    options.clock = portal->clock;
  }
  return options;
}

}  // namespace

Api::Api(Store& store, ApiOptions options)
    : options_(std::move(options)),
      services_(std::make_unique<Services>(store, service_options(options_, nullptr))),
      rate_limiter_(options_.token_rate) {}

// Portal keeps a reference to *services_, so services_ must be built first and live at least as
// long.
Api::Api(Store& store, ApiOptions options, const PortalOptions& portal_options)
    : options_(std::move(options)),
      services_(std::make_unique<Services>(store, service_options(options_, &portal_options))),
      portal_(std::make_unique<Portal>(*services_, portal_options)),
      rate_limiter_(options_.token_rate) {}

// Defined here, where the includes make Services and Portal complete types, as destroying a
// unique_ptr requires.
Api::~Api() = default;

// Later cookies, origin checks and provisioning documents use the new URL. No lock is taken, so
// this must not run while another thread serves requests.
void Api::set_public_url(std::string url) {
  options_.public_url = std::move(url);
}

bool Api::origin_allowed(std::string_view origin) const {
  return std::find(options_.allowed_origins.begin(), options_.allowed_origins.end(), origin) !=
         options_.allowed_origins.end();
}

// Picks out the two requests whose handlers check a password, sign_in and change_password. A new
// route that does so must be added here as well as to the table.
bool Api::checks_password(const Request& request) {
  const auto path = path_of(request);
  return request.method() == http::verb::post &&
         (path == kSessionPath || path == "/admin/api/session/password");
}

// This answer does not pass through route(), so the portal headers are added here.
Response Api::password_checks_busy(const Request& request) {
  TooMany failure("too many sign-ins at once; try again in a moment");
  failure.retry_after_seconds = 1;
  auto res = failure_response(request, failure);
  add_admin_headers(res);
  return res;
}

// route() answers a Failure itself, so what arrives here is unexpected. The client gets an empty
// 500, and the reason goes to *failure, which may be null.
Response Api::handle(const Request& request, std::string_view peer, std::string* failure) {
  try {
    return route(request, peer);
  } catch (const std::exception& e) {
    // A storage failure (a locked or damaged database): the device retries
    // later, and the operator reads why in the access log.
    if (failure) *failure = e.what();
    auto res = empty(request, http::status::internal_server_error);
    res.keep_alive(false);
    return res;
  }
}

Response Api::route(const Request& request, std::string_view peer) {
  if (request.body().size() > kMaxBodyBytes) {
    auto res = empty(request, http::status::payload_too_large);
    res.keep_alive(false);
    return res;
  }
  const auto path = path_of(request);
  const bool admin_path =
      path.starts_with(kAdminPrefix) || path == "/portal" || path.starts_with("/portal/");
  // Without a portal these paths look like unknown ones.
  if (admin_path && !portal_) return empty(request, http::status::not_found);

  // Every row for this path; the one for the request's method.
  const Route* route = nullptr;
  bool any_cors = false;
  std::string allow;
  std::vector<std::string_view> params;
  // Continues after a match, because a 405 must name the methods of every matching row:
  // "/admin/api/session" collects "POST, GET, DELETE".
  for (const auto& row : Route::table) {
    auto found = row.match(path);
    if (!found) continue;
    any_cors = any_cors || row.cors;
    const auto name = http::to_string(row.method);
    allow += (allow.empty() ? "" : ", ") + std::string(name.data(), name.size());
    if (row.method == request.method() && !route) {
      route = &row;
      params = std::move(*found);
    }
  }
  if (allow.empty()) {
    if (admin_path) {
      auto res = error_response(request, http::status::not_found, "not found");
      add_admin_headers(res);
      return res;
    }
    return empty(request, http::status::not_found);
  }

  // A lambda, so that whatever is refused in it, from the token checks to the handler, meets the
  // one catch below.
  auto answer = [&]() -> Response {
    if (!route && any_cors && request.method() == http::verb::options) {
      // any_cors is true here, so the search finds a row and the dereference below is valid.
      const auto row = std::find_if(Route::table.begin(), Route::table.end(),
                                    [&](const Route& r) { return r.cors && r.match(path); });
      return preflight(request, row->method);
    }
    if (!route) {
      auto res = empty(request, http::status::method_not_allowed);
      // No row lists OPTIONS, yet preflights are answered on CORS paths.
      if (any_cors) allow += ", OPTIONS";
      res.set(http::field::allow, allow);
      return res;
    }
    Call call{request, peer, nullptr, nullptr, {}, params, 0};
    // Portal pages need no session but go this way too, because of admin_path.
    if (route->auth == Auth::session || admin_path) return admin_call(*route, call);

    // A token in the path that is not one is a page that does not exist.
    const auto refused = [&]() -> Failure {
      if (route->auth == Auth::path) return NotFound();
      return Unauthorized();
    };
    std::string token;
    if (route->auth == Auth::path) {
      // A segment that does not decode becomes an empty token and is refused like an unknown one.
      token = percent_decode(params.at(0), false).value_or("");
      if (token.empty()) throw refused();
    } else if (route->auth != Auth::none) {
      // With header_or_none a missing token leaves the grant empty and the handler still runs. A
      // token that is present but unknown is refused below.
      token = header(request, "X-Install-Token");
      if (token.empty() && route->auth == Auth::header) throw refused();
    }
    // Declared in this scope so that call.grant can point into it until the handler returns.
    std::optional<TokenGrant> grant;
    if (!token.empty()) {
      grant = services_->installs.grant(token);
      if (!grant) throw refused();
      // Counted per token, so devices that share one also share its allowance.
      if (!rate_limiter_.allow(grant->token_id)) {
        TooMany failure;
        failure.retry_after_seconds = rate_limiter_.retry_after_seconds(grant->token_id);
        throw failure;
      }
    }
    call.grant = grant ? &*grant : nullptr;
    return route->handle(*this, call);
  };

  // What a handler or service refuses, answered by its kind.
  auto res = [&] {
    try {
      return answer();
    } catch (const Failure& failure) {
      return failure_response(request, failure);
    }
  }();
  if (admin_path) {
    add_admin_headers(res);
    return res;
  }
  // A preflight sets its own headers, and only when it passes.
  if (any_cors && request.method() != http::verb::options) {
    // Runs for refusals as well, so an allowed page can read the error status. Since the origin is
    // echoed, Vary keeps a cache from handing the answer to another origin.
    const auto origin = header(request, "Origin");
    if (!origin.empty() && origin_allowed(origin)) {
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::vary, "Origin");
    }
  }
  return res;
}

// The session, CSRF and tenant checks of the portal's rows, then the handler.
Response Api::admin_call(const Route& route, Call& call) {
  const auto& request = call.request;
  if (request.body().size() > kMaxAdminBodyBytes)
    throw Invalid("the request body is larger than 64 KiB");
  // Outlives the handler call below, which reads it through call.admin.
  std::optional<AdminSession> session;
  if (route.auth == Auth::session) {
    session = portal_->session_of(request, call.session_id);
    if (!session) throw Unauthorized("not signed in");
    call.admin = &*session;
    // Signed in with a one-time password: the session's own routes only, until
    // a password is chosen.
    if (session->must_change_password && !route.path.starts_with(kSessionPath))
      throw Forbidden("choose a new password first");
  }
  if (route.csrf) {
    // Signing in has no session yet, so its row passes this half and depends on the Origin check.
    // With a session, the header must equal the token that session_body sent.
    const bool token_ok =
        !session || secrets_equal(header(request, "X-CSRF-Token"), csrf_token(call.session_id));
    if (!token_ok || !portal_->same_origin(request, options_.public_url))
      throw Forbidden("forbidden");
  }
  if (route.tenant_scoped) {
    const auto tenant = admin::parse_id(call.params.at(0));
    // The parse result is tested first because the later terms dereference it. An administrator
    // without a tenant may see any that exists; one bound to tenant 7 who asks for 8 gets the same
    // answer whether or not 8 exists.
    const bool visible = tenant && (!session->tenant || *session->tenant == *tenant) &&
                         services_->tenants.exists(*tenant);
    if (!visible) throw NotFound("no such tenant");
    call.tenant = *tenant;
  }
  return route.handle(*this, call);
}

// Approves a cross-origin call when its origin, method and requested headers all pass. Otherwise
// it answers 403 without CORS headers, which makes the browser drop the call. With "content-type,
// x-foo" the first name is found, x-foo is not, and the loop stops there.
Response Api::preflight(const Request& request, http::verb method) {
  const auto origin = header(request, "Origin");
  const auto method_name = http::to_string(method);
  // Methods are case-sensitive tokens: only the route's own method passes.
  bool ok = origin_allowed(origin) && header(request, "Access-Control-Request-Method") ==
                                          std::string_view(method_name.data(), method_name.size());
  // Every requested header must be one the API reads.
  const auto wanted = lower(header(request, "Access-Control-Request-Headers"));
  // Header names are case-insensitive, so both lists are compared in lower case.
  const auto allowed = lower(std::string(kAllowedHeaders));
  std::string_view rest = wanted;
  while (ok && !rest.empty()) {
    const auto comma = rest.find(',');
    const auto name = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty()) continue;
    bool found = false;
    std::string_view list = allowed;
    while (!list.empty()) {
      const auto c = list.find(',');
      if (trim(list.substr(0, c)) == name) found = true;
      list = c == std::string_view::npos ? std::string_view() : list.substr(c + 1);
    }
    ok = found;
  }
  if (!ok) return empty(request, http::status::forbidden);
  auto res = empty(request, http::status::no_content);
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::access_control_allow_methods, std::string(method_name) + ", OPTIONS");
  res.set(http::field::access_control_allow_headers,
          boost::beast::string_view(kAllowedHeaders.data(), kAllowedHeaders.size()));
  // The browser may reuse this approval for up to 600 seconds, so a changed rule can take that
  // long to reach a page.
  res.set(http::field::access_control_max_age, "600");
  res.set(http::field::vary,
          "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  return res;
}

// Its row uses header_or_none, so the grant may be null. A policy goes out as the text the service
// or grant holds, with "{}" where there is none.
Response Api::policy(const Call& call) {
  const auto& request = call.request;
  const auto* grant = call.grant;
  if (!grant) {
    // A device not enrolled yet: the default policy keeps its guard working and
    // shows the server as reachable.
    return json_response(request, services_->policies.document(std::nullopt).value_or("{}"));
  }
  const auto query = target_of(request);
  services_->contacts.note(*grant, query.param("user"), query.param("device"),
                           query.param("tenant"));
  return json_response(request, grant->policy.value_or("{}"));
}

Response Api::provision(const Call& call) {
  const auto& request = call.request;
  const auto* grant = call.grant;
  // Built in layers: the stored settings come first, then tenant, server URL and token replace
  // keys of the same name. Settings that do not parse or are not an object count as empty.
  json doc = json::object();
  if (grant->provision) {
    auto settings = parse_json(*grant->provision);
    if (settings && settings->is_object()) doc = std::move(*settings);
  }
  doc["tenant"] = grant->tenant_name;
  // With no public URL, a serverUrl from the stored settings stays as it is.
  if (!options_.public_url.empty()) doc["serverUrl"] = options_.public_url;
  // The enrollment command saves this document as the host's configuration
  // file unchanged, so it carries the token the device enrolls with.
  doc["installToken"] = percent_decode(call.params.at(0), false).value_or("");
  // The replace handler substitutes invalid UTF-8; the default one would throw and lose the whole
  // answer.
  return json_response(request, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

Response Api::report(const Call& call) {
  const auto& request = call.request;
  // Three rows share this handler and the path tells them apart: dropping the five characters of
  // "/api/" turns "/api/alerts" into "alerts". A further row must start the same way and require a
  // token, since the grant is dereferenced.
  services_->reports.take(*call.grant, std::string(path_of(request).substr(5)),
                          header(request, "X-Client-Id"), request.body());
  return empty(request, http::status::no_content);
}

Response Api::update(const Call& call) {
  const auto newest = services_->releases.newest();
  // Having no release is a normal state, so it gets a 204 and not an error.
  if (!newest) return empty(call.request, http::status::no_content);
  return json_response(call.request, newest->manifest);
}

Response Api::health(const Call& call) {
  const auto& request = call.request;
  // Caught here so that a load balancer sees a 503 with a fixed text; left to handle(), it would
  // be a bare 500.
  try {
    services_->check_health();
  } catch (const std::exception&) {
    auto res = make_response(request, http::status::service_unavailable);
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"status":"database unavailable"})";
    res.prepare_payload();
    return res;
  }
  return json_response(request, R"({"status":"ok"})");
}

// Acts on the service in which policy() notes contacts. No handler here calls it, so the owner of
// the Api decides when to flush.
void Api::flush_contacts() {
  services_->contacts.flush();
}

}  // namespace orvane::server
