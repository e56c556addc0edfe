/*
 * Decides whether a tool may start on this device. tool_allowed_by_policy reads the configuration
 * and, when it holds both a server URL and a token, asks the server. The parsed body, or nothing,
 * then goes with the same configuration to allow_list_decision. An allowedTools array in the
 * answer settles the matter; the cached array counts only when there is no answer.
 */
#include "host/terminal/allow_list.hpp"

#include "common/environment.hpp"
#include "common/http_get.hpp"
#include "common/json_input.hpp"
#include "common/process.hpp"
#include "host/config/config_file.hpp"

namespace orvane::terminal {
namespace {

using nlohmann::json;

// A policy document is small; anything far larger is not one.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

enum class Cached { Allowed, Refused, Unknown };

// Exact, case-sensitive match. Items that are not strings are skipped, and an empty list holds no
// tool.
bool list_holds(const json& list, const std::string& tool) {
  for (const auto& item : list)
    if (item.is_string() && item.get_ref<const std::string&>() == tool) return true;
  return false;
}

// Refused means a list exists and lacks the tool; Unknown means there is no usable list at all.
Cached cached_answer(const json& config, const std::string& tool) {
  if (!config.is_object()) return Cached::Unknown;
  auto it = config.find("allowedTools");
  if (it == config.end() || !it->is_array()) return Cached::Unknown;
  return list_holds(*it, tool) ? Cached::Allowed : Cached::Refused;
}

}  // namespace

std::string form_encode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would make c >> 4 index before the start of hex.
  // Each byte is escaped by itself, so "é" in UTF-8 (C3 A9) becomes "%C3%A9".
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<json> fetch_policy(const std::string& server_url, const std::string& token,
                                 const std::string& user, const std::string& device,
                                 std::chrono::milliseconds timeout) {
  std::string url = server_url + "/api/policy";
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "user=" + form_encode(user) + "&device=" + form_encode(device);
  HttpResponse response;
  try {
    // No redirects: the token must not travel elsewhere.
    response = http_get({.url = url,
                         .headers = {"X-Install-Token: " + token},
                         .max_body_bytes = kMaxBody,
                         .timeout = timeout});
  } catch (const HttpError&) {
    // A failed request looks the same to the caller as a body that is not JSON, so both fall back
    // to the cached list.
    return std::nullopt;
  }
  json parsed = parse_strict_json(response.body);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool allow_list_decision(const json& config, const std::string& tool,
                         const std::optional<json>& answer) {
  // Without an answer the cache has to name the tool: Unknown refuses just as Refused does.
  if (!answer) return cached_answer(config, tool) == Cached::Allowed;
  if (answer->is_object()) {
    auto it = answer->find("allowedTools");
    if (it != answer->end() && it->is_array()) return list_holds(*it, tool);
  }
  return true;
}

bool tool_allowed_by_policy(const std::string& tool, std::chrono::milliseconds timeout) {
  const json config = config::read_config();
  const std::string server = config::string_member(config, "serverUrl").value_or("");
  const std::string token = config::string_member(config, "installToken").value_or("");
  // A device that is not enrolled is not checked.
  if (server.empty() || token.empty()) return true;
  return allow_list_decision(
      config, tool,
      fetch_policy(server, token, login_name().value_or(""), machine_name(), timeout));
}

}  // namespace orvane::terminal
