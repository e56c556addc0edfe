#include "server/src/api.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "server/src/release_manifest.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/url.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

constexpr std::string_view kAllowedHeaders = "Content-Type, X-Client-Id, X-Install-Token";
constexpr std::size_t kMaxBufferedContacts = 10000;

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

}  // namespace

Api::Api(Store& store, ApiOptions options) : store_(store), options_(std::move(options)) {}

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
  const auto target = std::string_view(request.target().data(), request.target().size());
  const auto path = target.substr(0, target.find('?'));
  const auto method = request.method();

  Response res;
  bool cors = true;
  auto wrong_method = [&](std::string_view allow) {
    res = empty(request, http::status::method_not_allowed);
    res.set(http::field::allow, boost::beast::string_view(allow.data(), allow.size()));
  };

  if (request.body().size() > kMaxBodyBytes) {
    res = empty(request, http::status::payload_too_large);
    res.keep_alive(false);
    cors = false;
  } else if (path == "/api/policy") {
    if (method == http::verb::options) return preflight(request, "GET");
    if (method == http::verb::get)
      res = policy(request, target);
    else
      wrong_method("GET, OPTIONS");
  } else if (path.starts_with("/d/") && path.find('/', 3) == std::string_view::npos) {
    if (method == http::verb::options) return preflight(request, "GET");
    if (method == http::verb::get)
      res = provision(request, path.substr(3));
    else
      wrong_method("GET, OPTIONS");
  } else if (path == "/api/device-report" || path == "/api/alerts" || path == "/api/prompt-event") {
    if (method == http::verb::options) return preflight(request, "POST");
    if (method == http::verb::post)
      res = report(request, std::string(path.substr(5)));
    else
      wrong_method("POST, OPTIONS");
  } else if (path == "/api/update") {
    cors = false;  // read by the host's updater, never by a page
    if (method == http::verb::get)
      res = update();
    else
      wrong_method("GET");
    res.version(request.version());
    res.keep_alive(request.keep_alive());
  } else {
    res = empty(request, http::status::not_found);
    cors = false;
  }

  if (cors) {
    const auto origin = header(request, "Origin");
    if (!origin.empty() && origin_allowed(origin)) {
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::vary, "Origin");
    }
  }
  return res;
}

Response Api::preflight(const Request& request, std::string_view methods) {
  const auto origin = header(request, "Origin");
  const auto wanted_method = header(request, "Access-Control-Request-Method");
  bool ok = origin_allowed(origin) && !wanted_method.empty() &&
            methods.find(wanted_method) != std::string_view::npos;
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
  res.set(http::field::access_control_allow_methods, std::string(methods) + ", OPTIONS");
  res.set(http::field::access_control_allow_headers,
          boost::beast::string_view(kAllowedHeaders.data(), kAllowedHeaders.size()));
  res.set(http::field::access_control_max_age, "600");
  res.set(http::field::vary,
          "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  return res;
}

Response Api::policy(const Request& request, std::string_view target) {
  const auto token = header(request, "X-Install-Token");
  if (token.empty()) {
    // A device not enrolled yet: the default policy keeps its guard working and
    // shows the server as reachable.
    return json_response(request, store_.policy(std::nullopt).value_or("{}"));
  }
  auto grant = store_.grant(hash_token(token));
  if (!grant) return empty(request, http::status::unauthorized);
  const auto query = parse_target(target);
  note_contact({grant->tenant, query.param("user"), query.param("device"), query.param("tenant"),
                utc_now()});
  return json_response(request, grant->policy.value_or("{}"));
}

Response Api::provision(const Request& request, std::string_view encoded_token) {
  auto token = percent_decode(encoded_token, false);
  if (!token || token->empty()) return empty(request, http::status::not_found);
  auto grant = store_.grant(hash_token(*token));
  if (!grant) return empty(request, http::status::not_found);
  json doc = json::object();
  if (grant->provision) {
    auto settings = json::parse(*grant->provision, nullptr, false);
    if (settings.is_object()) doc = std::move(settings);
  }
  doc["tenant"] = grant->tenant_name;
  if (!options_.public_url.empty()) doc["serverUrl"] = options_.public_url;
  // The enrollment command saves this document as the host's configuration
  // file unchanged, so it carries the token the device enrolls with.
  doc["installToken"] = *token;
  return json_response(request, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

Response Api::report(const Request& request, std::string kind) {
  const auto token = header(request, "X-Install-Token");
  if (token.empty()) return empty(request, http::status::unauthorized);
  auto grant = store_.grant(hash_token(token));
  if (!grant) return empty(request, http::status::unauthorized);
  auto body = json::parse(request.body(), nullptr, false);
  if (!body.is_object()) return empty(request, http::status::bad_request);
  store_.add_report({grant->tenant, std::move(kind), header(request, "X-Client-Id"), utc_now(),
                     string_member(body, "user"), string_member(body, "device"),
                     string_member(body, "appVersion"),
                     body.dump(-1, ' ', false, json::error_handler_t::replace)});
  return empty(request, http::status::no_content);
}

Response Api::update() {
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
  Response res{newest ? http::status::ok : http::status::no_content, 11};
  res.set(http::field::server, "orvane-server");
  res.set(http::field::cache_control, "no-store");
  if (newest) {
    res.set(http::field::content_type, "application/json");
    res.body() = newest->manifest;
  }
  res.prepare_payload();
  if (!newest) res.erase(http::field::content_length);
  return res;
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
  std::vector<Contact> rows;
  rows.reserve(pending.size());
  for (auto& [key, contact] : pending) rows.push_back(std::move(contact));
  store_.record_contacts(rows);
}

}  // namespace orvane::server
