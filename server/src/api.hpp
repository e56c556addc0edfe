#pragma once
// The HTTP API: the device-facing routes (policy, provision documents, reports,
// the update endpoint, CORS for the page's origins) and the administrator's
// portal (its files and its JSON API under /admin/api/). A request in, a
// response out; the network side lives in http_server. Every route is one row
// of a table (path, method, whether the page may call it, how it is
// authorised, whether it needs the CSRF check, whether it is tenant-scoped,
// handler); limits, token and session checks, rate limits and CORS are applied
// in one place.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/src/http_util.hpp"
#include "server/src/rate_limiter.hpp"
#include "server/src/services/device_fields.hpp"
#include "server/src/services/services.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server {

class Portal;
struct PortalOptions;

// One request as its handler sees it, after the route's checks passed.
struct Call {
  const Request& request;
  std::string_view peer;                 // the client's address
  const TokenGrant* grant = nullptr;     // device routes with a valid install token
  const AdminSession* admin = nullptr;   // admin routes with a live session
  std::string session_id;                // that session's secret id
  std::vector<std::string_view> params;  // the path's {} segments, still encoded
  TenantId tenant = 0;                   // tenant-scoped routes: the tenant asked for
};

// Largest request body accepted (report bodies, with browser inventories, are
// the largest documents a device sends).
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// A request head (request line and header fields) larger than this is refused.
inline constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;

struct ApiOptions {
  // Base URL devices use to reach this server, handed out as `serverUrl`.
  std::string public_url;
  // Origins whose pages may call the API from a browser context. The preview
  // page's origin is added only when the administrator asks for it.
  std::vector<std::string> allowed_origins = {"orvane://localhost"};
  // Requests per install token: far above what a fleet's polling and reports
  // need, low enough that one leaked token cannot flood the database.
  RateLimit token_rate;
  // Bytes of reports each install token may have stored per UTC day; 0 is no
  // limit. A fleet's devices share their token: the default leaves room for
  // thousands of devices while a leaked token fills at most this much a day.
  std::uint64_t token_storage_per_day = std::uint64_t{1024} * 1024 * 1024;
};

class Api {
 public:
  Api(Store& store, ApiOptions options);
  // With the administrator's portal, its storage `admin`.
  Api(Store& store, ApiOptions options, const PortalOptions& portal_options);
  ~Api();

  // `peer` is the client's address (for per-address limits). A request that
  // fails is answered 500 and, with `failure`, its cause is put there.
  Response handle(const Request& request, std::string_view peer = {},
                  std::string* failure = nullptr);

  // Writes the buffered policy-fetch contacts to the store. The server calls it
  // every second and at shutdown.
  void flush_contacts();

  bool origin_allowed(std::string_view origin) const;

  // Requests that hash or verify a password (sign-in, password change): the
  // server runs them on a pool of their own.
  static bool checks_password(const Request& request);
  // The answer when that pool's queue is full.
  static Response password_checks_busy(const Request& request);

  // Set once before serving, when the bound port is known.
  void set_public_url(std::string url);
  const std::string& public_url() const { return options_.public_url; }

  // The portal, or nullptr when this API serves devices only.
  Portal* portal() { return portal_.get(); }
  Services& services() { return *services_; }

  struct Route;

 private:
  Response route(const Request& request, std::string_view peer);
  Response policy(const Call& call);
  Response provision(const Call& call);
  Response report(const Call& call);
  Response update(const Call& call);
  Response health(const Call& call);
  Response preflight(const Request& request, http::verb method);
  Response admin_call(const Route& route, Call& call);

  ApiOptions options_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<Portal> portal_;
  RateLimiter rate_limiter_;
};

}  // namespace orvane::server
