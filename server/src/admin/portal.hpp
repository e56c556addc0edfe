#pragma once
// What the portal's routes share besides the services: sign-in limits, the
// session cookie, the same-origin rule, request bodies and the catalogue.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/src/admin/sign_in_throttle.hpp"
#include "server/src/failures.hpp"
#include "server/src/http_util.hpp"
#include "server/src/json_input.hpp"
#include "server/src/rate_limiter.hpp"
#include "server/src/services/services.hpp"

namespace orvane::server {

inline constexpr std::string_view kSessionCookie = "orvane_admin";
// Admin request bodies: small documents only.
inline constexpr std::size_t kMaxAdminBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxAdminBodyDepth = 16;

struct PortalOptions {
  // A session unused for this long is over.
  std::int64_t session_idle_seconds = 30 * 60;
  // How failed sign-ins slow down the address and name they came with.
  SignInThrottleOptions sign_in_throttle;
  // Sign-in attempts per client address.
  RateLimit sign_in_rate{0.2, 20};
  // Called after the portal changed what the device API caches (policies,
  // install tokens).
  std::function<void()> on_change;
  std::function<std::int64_t()> clock = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

class Portal {
 public:
  Portal(Services& services, PortalOptions options);

  const PortalOptions& options() const { return options_; }
  std::int64_t now_seconds() const { return options_.clock(); }

  // True when the request's Origin is this server's own: the public URL's
  // origin, or http:// and the request's Host.
  bool same_origin(const Request& request, const std::string& public_url) const;

  // The session the request's cookie names, and its secret id.
  std::optional<AdminSession> session_of(const Request& request, std::string& session_id);

  // One sign-in attempt from `peer`; false when it made too many.
  bool allow_sign_in(std::string_view peer);
  int sign_in_retry_after(std::string_view peer);
  // Failed sign-ins per (address, name).
  SignInThrottle& sign_in_throttle() { return sign_in_throttle_; }

  // The cookie that carries a new session, and the one that clears it.
  std::string session_cookie(const std::string& session_id, const std::string& public_url) const;
  std::string cleared_cookie(const std::string& public_url) const;

  // The catalogue as served, and "Content: <label>" -> content rule id.
  const nlohmann::json& catalogue() const { return catalogue_; }
  const nlohmann::json& content_ids_by_label() const { return content_ids_by_label_; }

 private:
  Services& services_;
  PortalOptions options_;
  RateLimiter sign_in_limiter_;
  SignInThrottle sign_in_throttle_;
  nlohmann::json catalogue_;
  nlohmann::json content_ids_by_label_;
};

// The catalogue generated at build time from the page's data files.
const nlohmann::json& embedded_catalogue();
// "Content: <label>" -> content rule id, from the same catalogue.
const nlohmann::json& content_ids_by_label();

// An admin request's JSON object body; Invalid when it is too large, too deep,
// not JSON or not an object.
nlohmann::json admin_body(const Request& request);

// The headers every admin answer carries.
void add_admin_headers(Response& response);

}  // namespace orvane::server
