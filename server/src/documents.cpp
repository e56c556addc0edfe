/*
 * Turns text into JSON and checks policies, provisioned settings and tenant names against fixed
 * lists and limits. Parsing and checking are separate steps: parse_document looks only at depth
 * and syntax, and a caller passes its result to validate_policy or validate_provision for the
 * content. The checks stop at the first fault with a DocumentError that says what was expected,
 * and they return nothing and change nothing. Both validators share the check of allowedTools, so
 * a tool id added to the list is accepted in both kinds of document.
 */
#include "server/src/documents.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "server/src/json_input.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// The order here is the order in which error messages list the choices.
constexpr std::array<std::string_view, 4> kActions = {"disabled", "alert", "notify", "block"};
constexpr std::array<std::string_view, 3> kTools = {"claude", "codex", "copilot"};
// The array's size must equal the number of names: a larger size would leave empty entries at the
// end, and one_of would then accept an empty name.
constexpr std::array<std::string_view, 9> kContentRules = {
    "profanity", "sexual",          "violence",   "self-harm", "hate",
    "drugs",     "eating-disorder", "harassment", "grooming"};
// The detection packs the page ships (page/data/detection-packs.js).
constexpr std::array<std::string_view, 1> kDetectionPacks = {"extended"};
// is_threat_id accepts at most two digits, so a count above 99 needs a change there too.
constexpr int kThreatCount = 44;

// An exact, case-sensitive match: "Block" is not "block".
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

template <std::size_t N>
std::string listing(const std::array<std::string_view, N>& set) {
  std::string out;
  for (auto v : set) out += (out.empty() ? "" : ", ") + std::string(v);
  return out;
}

// A threat id as the page writes it: decimal, no sign, no leading zero.
bool is_threat_id(const std::string& key) {
  // The length limit keeps std::stoi below far from overflow. Refusing a leading zero gives each
  // id one spelling, so "7" and "07" cannot both appear in a policy.
  if (key.empty() || key.size() > 2 || key[0] == '0') return false;
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int id = std::stoi(key);
  return id >= 1 && id <= kThreatCount;
}

// The type is tested first because get<std::string>() throws the library's own error on other
// types. `where` is a path such as "threatPolicy.43", which leads the message.
void check_action(const json& value, const std::string& where) {
  if (!value.is_string() || !one_of(kActions, value.get<std::string>()))
    throw DocumentError(where + ": unknown action " + value.dump() + " (expected one of " +
                        listing(kActions) + ")");
}

// A list of names from `known`, each at most once; `kind` words the faults.
template <std::size_t N>
void check_names(const json& list, const std::string& member,
                 const std::array<std::string_view, N>& known, const std::string& kind) {
  if (!list.is_array()) throw DocumentError(member + ": must be an array of " + kind + "s");
  std::set<std::string> seen;
  for (const auto& name : list) {
    if (!name.is_string() || !one_of(known, name.get<std::string>()))
      throw DocumentError(member + ": unknown " + kind + " " + name.dump() + " (expected one of " +
                          listing(known) + ")");
    // insert() reports false in `second` when the name is already in the set. An empty list
    // passes, as nothing in it can be unknown or repeated.
    if (!seen.insert(name.get<std::string>()).second)
      throw DocumentError(member + ": " + name.dump() + " is listed twice");
  }
}

void check_tools(const json& tools) {
  check_names(tools, "allowedTools", kTools, "tool id");
}

}  // namespace

json parse_document(std::string_view text, std::string_view what) {
  // Depth is measured on the raw text before parsing, so a document that is too deep gets its own
  // message instead of "is not valid JSON".
  if (!json_depth_within(text))
    throw DocumentError(std::string(what) + " is nested deeper than " +
                        std::to_string(kMaxJsonDepth) + " levels");
  auto doc = parse_json(text);
  if (!doc) throw DocumentError(std::string(what) + " is not valid JSON");
  // Moves the tree out of the optional; returning *doc would copy it.
  return std::move(*doc);
}

// No member is required, so an empty object passes; what is present must be known and well formed.
void validate_policy(const json& policy) {
  if (!policy.is_object()) throw DocumentError("a policy must be a JSON object");
  for (const auto& [name, value] : policy.items()) {
    if (name == "threatPolicy") {
      if (!value.is_object()) throw DocumentError("threatPolicy: must be an object");
      for (const auto& [id, action] : value.items()) {
        if (!is_threat_id(id))
          throw DocumentError("threatPolicy: unknown threat id \"" + id + "\" (expected 1 to " +
                              std::to_string(kThreatCount) + ")");
        check_action(action, "threatPolicy." + id);
      }
    } else if (name == "contentPolicy") {
      if (!value.is_object()) throw DocumentError("contentPolicy: must be an object");
      for (const auto& [id, action] : value.items()) {
        if (!one_of(kContentRules, id))
          throw DocumentError("contentPolicy: unknown content rule \"" + id +
                              "\" (expected one of " + listing(kContentRules) + ")");
        check_action(action, "contentPolicy." + id);
      }
    } else if (name == "allowedTools") {
      check_tools(value);
    } else if (name == "detectionPacks") {
      check_names(value, "detectionPacks", kDetectionPacks, "pack name");
    } else if (name == "pollSeconds") {
      // Whole numbers and fractions both pass, zero included; -1 and the string "60" are refused.
      // The type test comes first, as get<double>() throws on a string.
      if (!value.is_number() || value.get<double>() < 0)
        throw DocumentError("pollSeconds: must be a non-negative number");
    } else if (name == "posture" || name == "policyName") {
      if (!value.is_string()) throw DocumentError(name + ": must be a string");
    } else {
      // Unknown names are refused rather than ignored, so a misspelling such as "threatpolicy" is
      // reported instead of leaving the policy without effect.
      throw DocumentError("unknown policy member \"" + name +
                          "\" (expected threatPolicy, contentPolicy, allowedTools, "
                          "detectionPacks, pollSeconds, posture, policyName)");
    }
  }
}

void validate_provision(const json& provision) {
  if (!provision.is_object()) throw DocumentError("provisioned settings must be a JSON object");
  // Devices save the document as their configuration file and read it on every
  // command: keep it the size of a configuration file.
  if (json_depth(provision) > kMaxProvisionDepth)
    throw DocumentError("provisioned settings: nested deeper than " +
                        std::to_string(kMaxProvisionDepth) + " levels");
  // Measures the compact form, so the sender's spacing does not count: 65536 bytes pass and 65537
  // do not. dump() recurses into nested values, so the depth limit comes first, and the replace
  // handler keeps invalid UTF-8 from throwing.
  if (provision.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxProvisionBytes)
    throw DocumentError("provisioned settings: larger than " + std::to_string(kMaxProvisionBytes) +
                        " bytes");
  for (const auto& [name, value] : provision.items()) {
    if (name == "tenant" || name == "serverUrl" || name == "installToken")
      throw DocumentError(name + ": set by the server itself, not provisioned");
    if (name == "allowedTools") check_tools(value);
  }
}

void validate_tenant_name(std::string_view name) {
  // size() counts bytes, which equal characters for the ASCII names allowed below. Refusing an
  // empty name here also makes front() and back() valid later.
  if (name.empty() || name.size() > 64) throw DocumentError("a tenant name has 1 to 64 characters");
  const bool ok = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == ' ';
  });
  if (!ok || name.front() == ' ' || name.back() == ' ')
    throw DocumentError(
        "a tenant name holds only letters, digits, \".\", \"_\", \"-\" and inner "
        "spaces");
  if (name == "unprovisioned")
    throw DocumentError(
        "\"unprovisioned\" is what devices show when not enrolled; choose another "
        "tenant name");
}

}  // namespace orvane::server
