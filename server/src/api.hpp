#pragma once
// The device-facing HTTP API: policy, provision documents, reports, the update
// endpoint, and CORS for the page's origins. A request in, a response out; the
// network side lives in http_server. Every route is one row of a table (path,
// method, whether the page may call it, how it is authorised, handler); the
// limits, the token check, the rate limit and CORS are applied in one place.
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "server/src/rate_limiter.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Largest request body accepted (report bodies, with browser inventories, are
// the largest documents a device sends).
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// Largest user name, device name, version, tenant claim or client id a device
// may send; longer ones are refused with 400.
inline constexpr std::size_t kMaxFieldBytes = 256;

struct ApiOptions {
  // Base URL devices use to reach this server, handed out as `serverUrl`.
  std::string public_url;
  // Origins whose pages may call the API from a browser context. The preview
  // page's origin is added only when the administrator asks for it.
  std::vector<std::string> allowed_origins = {"orvane://localhost"};
  // Requests per install token: far above what a fleet's polling and reports
  // need, low enough that one leaked token cannot flood the database.
  RateLimit token_rate;
};

class Api {
 public:
  Api(Store& store, ApiOptions options);

  Response handle(const Request& request);

  // Writes the buffered policy-fetch contacts to the store. The server calls it
  // every second and at shutdown.
  void flush_contacts();

  bool origin_allowed(std::string_view origin) const;

  // Set once before serving, when the bound port is known.
  void set_public_url(std::string url) { options_.public_url = std::move(url); }

  struct Route;

 private:
  Response route(const Request& request);
  Response policy(const Request& request, const TokenGrant* grant);
  Response provision(const Request& request, const TokenGrant* grant);
  Response report(const Request& request, const TokenGrant* grant);
  Response update(const Request& request, const TokenGrant* grant);
  Response health(const Request& request, const TokenGrant* grant);
  Response preflight(const Request& request, http::verb method);
  void note_contact(Contact contact);

  Store& store_;
  ApiOptions options_;
  RateLimiter rate_limiter_;
  std::mutex contacts_mutex_;
  std::map<std::tuple<TenantId, std::string, std::string>, Contact> contacts_;
};

}  // namespace orvane::server
