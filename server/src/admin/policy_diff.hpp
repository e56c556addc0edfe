#pragma once
// What saving a policy would change: one entry per threat or content action,
// and per other member, that differs. A threat without an action counts as
// "notify" (what devices do with it), so making that default explicit is no
// change.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::server {

struct PolicyChange {
  std::string path;         // "threatPolicy.15", "contentPolicy.drugs", "pollSeconds", ...
  nlohmann::json from, to;  // null where the member is absent
};

// `from` may be null (no policy yet).
std::vector<PolicyChange> policy_changes(const nlohmann::json& from, const nlohmann::json& to);

}  // namespace orvane::server
