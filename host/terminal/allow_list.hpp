#pragma once
// The host's own check, before `codex` or `copilot` start on an enrolled
// device, that the organisation's policy allows the agent.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvane::terminal {

constexpr std::chrono::milliseconds kPolicyTimeout{4000};

// Reads the configuration file; when the device is enrolled asks the server's
// /api/policy (one GET, `timeout` for the whole exchange) and falls back to
// the cached `allowedTools` when the server gives no JSON answer.
bool tool_allowed_by_policy(const std::string& tool,
                            std::chrono::milliseconds timeout = kPolicyTimeout);

// The decision from a configuration and the server's answer (nothing when the
// server could not be asked or did not answer with JSON).
bool allow_list_decision(const nlohmann::json& config, const std::string& tool,
                         const std::optional<nlohmann::json>& answer);

// One GET of <server_url>/api/policy?user=..&device=.. with the install token
// in X-Install-Token. Returns the parsed body whatever the status, or nothing.
// The token is never logged.
std::optional<nlohmann::json> fetch_policy(const std::string& server_url, const std::string& token,
                                           const std::string& user, const std::string& device,
                                           std::chrono::milliseconds timeout);

// application/x-www-form-urlencoded form of one value.
std::string form_encode(const std::string& value);

}  // namespace orvane::terminal
