#pragma once
// Validation of the documents an administrator hands to the server: policies,
// provisioned host settings, tenant names. Each check throws DocumentError with
// a message that names the offending member.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/src/failures.hpp"

namespace orvane::server {

struct DocumentError : Invalid {
  using Invalid::Invalid;
};

// Limits of a provisioned-settings document.
inline constexpr std::size_t kMaxProvisionDepth = 16;
inline constexpr std::size_t kMaxProvisionBytes = 64 * 1024;

// Parses a strict JSON text (no byte-order mark, nested at most kMaxJsonDepth
// levels); a failure is a DocumentError naming `what`.
nlohmann::json parse_document(std::string_view text, std::string_view what);

// A policy document: an object with only `threatPolicy` (threat id 1..44 in
// decimal → action), `contentPolicy` (content-rule id → action), `allowedTools`
// (agent tool ids, no repeats), `detectionPacks` (names of the page's detection
// packs, no repeats), `pollSeconds` (a non-negative number), `posture`
// and `policyName` (strings). Actions are "disabled", "alert", "notify", "block".
void validate_policy(const nlohmann::json& policy);

// Host settings provisioned for a tenant's devices: an object of host
// configuration members. The members the server fills in itself (`tenant`,
// `serverUrl`, `installToken`) are refused; `allowedTools` is checked as in a
// policy; other members are the host's own business, within kMaxProvisionDepth
// levels and kMaxProvisionBytes of compact JSON.
void validate_provision(const nlohmann::json& provision);

// A tenant name: 1 to 64 characters of letters, digits, ".", "_", "-" and
// spaces inside; never "unprovisioned", which devices read as not enrolled.
void validate_tenant_name(std::string_view name);

}  // namespace orvane::server
