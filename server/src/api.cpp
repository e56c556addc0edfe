#include "server/src/api.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "server/src/json_input.hpp"
#include "server/src/release_manifest.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/url.hpp"

namespace orvane::server {

namespace {

using nlohmann::json;

constexpr std::string_view kAllowedHeaders = "Content-Type, X-Client-Id, X-Install-Token";
constexpr std::size_t kMaxBufferedContacts = 10000;

}  // namespace

struct Api::Route {
  // How a route finds the install token that authorises it.
  enum class Auth {
    none,            // no token
    header_or_none,  // X-Install-Token when present and non-empty (else served as not enrolled)
    header,          // X-Install-Token, required: 401 without a valid one
    path,            // the last path segment, percent-encoded: 404 without a valid one
  };

  std::string_view path;  // the exact path, or a prefix ending in "/" followed by one segment
  http::verb method;
  bool cors;  // called by the page from its own origin (preflight and CORS headers)
  Auth auth;
  Response (Api::*handle)(const Request&, const TokenGrant*);

  bool matches(std::string_view target_path) const {
    if (!path.ends_with('/')) return target_path == path;
    return target_path.starts_with(path) &&
           target_path.find('/', path.size()) == std::string_view::npos;
  }

  static const std::array<Route, 7> table;
};

using Auth = Api::Route::Auth;

const std::array<Api::Route, 7> Api::Route::table = {{
    {"/api/policy", http::verb::get, true, Auth::header_or_none, &Api::policy},
    {"/d/", http::verb::get, true, Auth::path, &Api::provision},
    {"/api/device-report", http::verb::post, true, Auth::header, &Api::report},
    {"/api/alerts", http::verb::post, true, Auth::header, &Api::report},
    {"/api/prompt-event", http::verb::post, true, Auth::header, &Api::report},
    // read by the host's updater, never by a page
    {"/api/update", http::verb::get, false, Auth::none, &Api::update},
    // for load balancers: 200 while the database answers
    {"/healthz", http::verb::get, false, Auth::none, &Api::health},
}};

namespace {

Response make(const Request& request, http::status status) {
  Response res{status, request.version()};
  res.set(http::field::server, "orvane-server");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(request.keep_alive());
  return res;
}

Response json_response(const Request& request, std::string body) {
  auto res = make(request, http::status::ok);
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response empty(const Request& request, http::status status) {
  auto res = make(request, status);
  res.prepare_payload();
  if (status == http::status::no_content) res.erase(http::field::content_length);
  return res;
}

std::string header(const Request& request, std::string_view name) {
  auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  return it == request.end() ? std::string() : std::string(it->value());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string string_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string_view path_of(const Request& request) {
  const auto target = std::string_view(request.target().data(), request.target().size());
  return target.substr(0, target.find('?'));
}

// Short, valid UTF-8 and without NUL: every backend stores such text as it came.
bool field_ok(std::string_view field) {
  if (field.size() > kMaxFieldBytes || field.find('\0') != std::string_view::npos) return false;
  try {
    (void)json(std::string(field)).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

bool fields_fit(std::initializer_list<std::string_view> fields) {
  return std::all_of(fields.begin(), fields.end(), field_ok);
}

}  // namespace

Api::Api(Store& store, ApiOptions options)
    : store_(store), options_(std::move(options)), rate_limiter_(options_.token_rate) {}

bool Api::origin_allowed(std::string_view origin) const {
  return std::find(options_.allowed_origins.begin(), options_.allowed_origins.end(), origin) !=
         options_.allowed_origins.end();
}

Response Api::handle(const Request& request) {
  try {
    return route(request);
  } catch (const std::exception&) {
    // A storage failure (a locked or damaged database): the device retries later.
    auto res = empty(request, http::status::internal_server_error);
    res.keep_alive(false);
    return res;
  }
}

Response Api::route(const Request& request) {
  if (request.body().size() > kMaxBodyBytes) {
    auto res = empty(request, http::status::payload_too_large);
    res.keep_alive(false);
    return res;
  }
  const auto path = path_of(request);
  const auto* route = std::find_if(Route::table.begin(), Route::table.end(),
                                   [&](const Route& r) { return r.matches(path); });
  if (route == Route::table.end()) return empty(request, http::status::not_found);

  auto answer = [&]() -> Response {
    if (route->cors && request.method() == http::verb::options)
      return preflight(request, route->method);
    if (request.method() != route->method) {
      auto res = empty(request, http::status::method_not_allowed);
      std::string allow(http::to_string(route->method));
      if (route->cors) allow += ", OPTIONS";
      res.set(http::field::allow, allow);
      return res;
    }
    std::string token;
    if (route->auth == Auth::path) {
      token = percent_decode(path.substr(route->path.size()), false).value_or("");
      if (token.empty()) return empty(request, http::status::not_found);
    } else if (route->auth != Auth::none) {
      token = header(request, "X-Install-Token");
      if (token.empty() && route->auth == Auth::header)
        return empty(request, http::status::unauthorized);
    }
    std::optional<TokenGrant> grant;
    if (!token.empty()) {
      grant = store_.grant(hash_token(token));
      if (!grant)
        return empty(request, route->auth == Auth::path ? http::status::not_found
                                                        : http::status::unauthorized);
      if (!rate_limiter_.allow(grant->token_id)) {
        auto res = empty(request, http::status::too_many_requests);
        res.set(http::field::retry_after,
                std::to_string(rate_limiter_.retry_after_seconds(grant->token_id)));
        return res;
      }
    }
    return (this->*route->handle)(request, grant ? &*grant : nullptr);
  };

  auto res = answer();
  // A preflight sets its own headers, and only when it passes.
  if (route->cors && request.method() != http::verb::options) {
    const auto origin = header(request, "Origin");
    if (!origin.empty() && origin_allowed(origin)) {
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::vary, "Origin");
    }
  }
  return res;
}

Response Api::preflight(const Request& request, http::verb method) {
  const auto origin = header(request, "Origin");
  const auto method_name = http::to_string(method);
  // Methods are case-sensitive tokens: only the route's own method passes.
  bool ok = origin_allowed(origin) && header(request, "Access-Control-Request-Method") ==
                                          std::string_view(method_name.data(), method_name.size());
  // Every requested header must be one the API reads.
  const auto wanted = lower(header(request, "Access-Control-Request-Headers"));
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
  res.set(http::field::access_control_max_age, "600");
  res.set(http::field::vary,
          "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  return res;
}

Response Api::policy(const Request& request, const TokenGrant* grant) {
  if (!grant) {
    // A device not enrolled yet: the default policy keeps its guard working and
    // shows the server as reachable.
    return json_response(request, store_.policy(std::nullopt).value_or("{}"));
  }
  const auto query =
      parse_target(std::string_view(request.target().data(), request.target().size()));
  Contact contact{grant->tenant, query.param("user"), query.param("device"), query.param("tenant"),
                  utc_now()};
  if (!fields_fit({contact.user, contact.device, contact.claimed_tenant}))
    return empty(request, http::status::bad_request);
  note_contact(std::move(contact));
  return json_response(request, grant->policy.value_or("{}"));
}

Response Api::provision(const Request& request, const TokenGrant* grant) {
  json doc = json::object();
  if (grant->provision) {
    auto settings = parse_json(*grant->provision);
    if (settings && settings->is_object()) doc = std::move(*settings);
  }
  doc["tenant"] = grant->tenant_name;
  if (!options_.public_url.empty()) doc["serverUrl"] = options_.public_url;
  // The enrollment command saves this document as the host's configuration
  // file unchanged, so it carries the token the device enrolls with.
  doc["installToken"] = percent_decode(path_of(request).substr(3), false).value_or("");
  return json_response(request, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

Response Api::report(const Request& request, const TokenGrant* grant) {
  auto body = parse_json(request.body());
  if (!body || !body->is_object()) return empty(request, http::status::bad_request);
  Report report{grant->tenant,
                std::string(path_of(request).substr(5)),
                header(request, "X-Client-Id"),
                utc_now(),
                string_member(*body, "user"),
                string_member(*body, "device"),
                string_member(*body, "appVersion"),
                {},
                grant->token_id};
  if (!fields_fit({report.client_id, report.user, report.device, report.app_version}))
    return empty(request, http::status::bad_request);
  // The token is a secret; the stored report names it by id instead.
  body->erase("installToken");
  report.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  store_.add_report(report);
  return empty(request, http::status::no_content);
}

Response Api::update(const Request& request, const TokenGrant*) {
  const ReleaseRow* newest = nullptr;
  std::optional<SemVer> newest_version;
  const auto rows = store_.releases();
  for (const auto& row : rows) {
    auto version = SemVer::parse(row.version);
    if (version && (!newest_version || compare(*version, *newest_version) > 0)) {
      newest = &row;
      newest_version = std::move(version);
    }
  }
  if (!newest) return empty(request, http::status::no_content);
  return json_response(request, newest->manifest);
}

Response Api::health(const Request& request, const TokenGrant*) {
  try {
    store_.check_health();
  } catch (const std::exception&) {
    auto res = make(request, http::status::service_unavailable);
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"status":"database unavailable"})";
    res.prepare_payload();
    return res;
  }
  return json_response(request, R"({"status":"ok"})");
}

void Api::note_contact(Contact contact) {
  bool flush_now = false;
  {
    std::lock_guard lock(contacts_mutex_);
    auto key = std::make_tuple(contact.tenant, contact.user, contact.device);
    contacts_.insert_or_assign(std::move(key), std::move(contact));
    flush_now = contacts_.size() >= kMaxBufferedContacts;
  }
  if (flush_now) flush_contacts();
}

void Api::flush_contacts() {
  std::map<std::tuple<TenantId, std::string, std::string>, Contact> pending;
  {
    std::lock_guard lock(contacts_mutex_);
    pending.swap(contacts_);
  }
  if (pending.empty()) return;  // an idle server does not touch the database every second
  std::vector<Contact> rows;
  rows.reserve(pending.size());
  for (auto& [key, contact] : pending) rows.push_back(std::move(contact));
  store_.record_contacts(rows);
}

}  // namespace orvane::server
