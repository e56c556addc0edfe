/*
 * Holds the rules that portal requests share: a request is tied to a session by its cookie, to
 * this server by its Origin header, and to a sign-in allowance by its peer address. Portal keeps
 * its own copies of the options, the catalogue and the label index, which two functions here build
 * once per process. A handler reads its body with admin_body, and the router puts
 * add_admin_headers on the answer afterwards.
 */
#include "server/src/admin/portal.hpp"

#include <functional>

#include "server/src/admin/portal_files.hpp"
#include "server/src/json_input.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// scheme://host[:port] of a URL.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto host_end = url.find('/', scheme_end + 3);
  return url.substr(0, host_end);
}

bool is_https(const std::string& url) {
  return url.starts_with("https://");
}

// The value of one cookie in a Cookie header.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    auto pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return std::string(pair.substr(eq + 1));
  }
  return {};
}

// The limiter takes integer keys, so two addresses whose hashes collide share one allowance.
std::int64_t address_key(std::string_view peer) {
  return static_cast<std::int64_t>(std::hash<std::string_view>{}(peer));
}

}  // namespace

const json& embedded_catalogue() {
  static const json doc = [] {
    const auto file = portal_file("@catalogue.json");
    auto parsed = file ? parse_json(file->body) : std::nullopt;
    // A missing, unparsable or non-object catalogue becomes an empty object, so callers can use
    // find on it without checking.
    return parsed && parsed->is_object() ? std::move(*parsed) : json::object();
  }();
  return doc;
}

const json& content_ids_by_label() {
  static const json map = [] {
    json out = json::object();
    const auto& catalogue = embedded_catalogue();
    if (auto rules = catalogue.find("contentCategories"); rules != catalogue.end())
      for (const auto& rule : *rules)
        if (rule.contains("label") && rule.contains("id"))
          out["Content: " + rule["label"].get<std::string>()] = rule["id"];
    return out;
  }();
  return map;
}

Portal::Portal(Services& services, PortalOptions options)
    : services_(services),
      options_(std::move(options)),
      sign_in_limiter_(options_.sign_in_rate),
      sign_in_throttle_(options_.sign_in_throttle),
      catalogue_(embedded_catalogue()),
      content_ids_by_label_(orvane::server::content_ids_by_label()) {}

bool Portal::same_origin(const Request& request, const std::string& public_url) const {
  const auto origin = header_value(request, "Origin");
  // A request without an Origin counts as foreign, even when its Host matches.
  if (origin.empty()) return false;
  if (!public_url.empty() && origin == origin_of(public_url)) return true;
  const auto host = header_value(request, "Host");
  return !host.empty() && origin == "http://" + host;
}

std::optional<AdminSession> Portal::session_of(const Request& request, std::string& session_id) {
  session_id = cookie_value(header_value(request, "Cookie"), kSessionCookie);
  return services_.accounts.session(session_id);
}

bool Portal::allow_sign_in(std::string_view peer) {
  return sign_in_limiter_.allow(address_key(peer));
}

int Portal::sign_in_retry_after(std::string_view peer) {
  return sign_in_limiter_.retry_after_seconds(address_key(peer));
}

// Secure is added only for an https public URL, because over plain http a browser would normally
// refuse to keep such a cookie.
std::string Portal::session_cookie(const std::string& session_id,
                                   const std::string& public_url) const {
  return std::string(kSessionCookie) + "=" + session_id + "; HttpOnly; SameSite=Strict; Path=/" +
         (is_https(public_url) ? "; Secure" : "");
}

// Name and Path must match those in session_cookie, or the browser keeps the old cookie.
std::string Portal::cleared_cookie(const std::string& public_url) const {
  return std::string(kSessionCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
         (is_https(public_url) ? "; Secure" : "");
}

json admin_body(const Request& request) {
  const auto& text = request.body();
  if (text.size() > kMaxAdminBodyBytes) throw Invalid("the request body is larger than 64 KiB");
  // Depth is checked on the raw text first, so that deep nesting gets its own message and not the
  // general one below.
  if (!json_depth_within(text, kMaxAdminBodyDepth))
    throw Invalid("the request body is nested deeper than 16 levels");
  auto doc = parse_json(text, kMaxAdminBodyDepth);
  if (!doc || !doc->is_object()) throw Invalid("the request body must be a JSON object");
  return std::move(*doc);
}

void add_admin_headers(Response& response) {
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Frame-Options", "DENY");
  // portal_page sets a policy that lets its scripts and styles load; overwriting it with this one
  // would block them.
  if (response.find("Content-Security-Policy") == response.end())
    response.set("Content-Security-Policy",
                 "default-src 'none'; frame-ancestors 'none'; base-uri 'none'");
}

}  // namespace orvane::server
