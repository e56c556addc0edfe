#pragma once
// The portal's handlers: one per row of the route table in api.cpp, which has
// already checked the session, the CSRF token and origin, and the tenant.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/src/api.hpp"
#include "server/src/failures.hpp"

namespace orvane::server::admin {

// Session and shared data (session_routes.cpp).
Response sign_in(Api& api, const Call& call);
Response session_info(Api& api, const Call& call);
Response sign_out(Api& api, const Call& call);
Response change_password(Api& api, const Call& call);
Response catalogue(Api& api, const Call& call);
Response tenants(Api& api, const Call& call);

// Installs (install_routes.cpp).
Response list_installs(Api& api, const Call& call);
Response create_install(Api& api, const Call& call);
Response revoke_install(Api& api, const Call& call);

// Policy (policy_routes.cpp).
Response get_policy(Api& api, const Call& call);
Response check_policy(Api& api, const Call& call);
Response put_policy(Api& api, const Call& call);
Response list_policy_versions(Api& api, const Call& call);
Response get_policy_version(Api& api, const Call& call);
Response rollback_policy(Api& api, const Call& call);

// Devices, alerts, overview (fleet_routes.cpp).
Response list_devices(Api& api, const Call& call);
Response get_device(Api& api, const Call& call);
Response list_alerts(Api& api, const Call& call);
Response overview(Api& api, const Call& call);
Response inventory(Api& api, const Call& call);

// The portal's files (portal_files.cpp).
Response portal_page(Api& api, const Call& call);
Response portal_redirect(Api& api, const Call& call);

// The host settings panel's enrollment command for `token` on the server at `base`.
std::string enroll_command(const std::string& base, const std::string& token);

// Values the handlers share (route_values.cpp).
// A positive decimal id from a path segment or query value.
std::optional<std::int64_t> parse_id(std::string_view text);
// A stored text as JSON: the text, or null when there is none.
nlohmann::json optional_text(const std::optional<std::string>& value);
// A stored JSON document as JSON: null when there is none or it does not parse.
nlohmann::json stored_document(const std::optional<std::string>& text);

}  // namespace orvane::server::admin
