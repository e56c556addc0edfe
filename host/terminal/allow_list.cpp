#include "host/terminal/allow_list.hpp"

#include <curl/curl.h>

#include <mutex>

#include "host/common/environment.hpp"
#include "host/common/json_input.hpp"
#include "host/common/process.hpp"
#include "host/common/utf8.hpp"
#include "host/config/config_file.hpp"

namespace orvane::terminal {
namespace {

using nlohmann::json;

// A policy document is small; anything far larger is not one.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

enum class Cached { Allowed, Refused, Unknown };

bool list_holds(const json& list, const std::string& tool) {
  for (const auto& item : list)
    if (item.is_string() && item.get_ref<const std::string&>() == tool) return true;
  return false;
}

Cached cached_answer(const json& config, const std::string& tool) {
  if (!config.is_object()) return Cached::Unknown;
  auto it = config.find("allowedTools");
  if (it == config.end() || !it->is_array()) return Cached::Unknown;
  return list_holds(*it, tool) ? Cached::Allowed : Cached::Refused;
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string form_encode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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

std::string user_name() {
  if (auto user = env_var("USER")) return *user;
  if (auto logname = env_var("LOGNAME")) return *logname;
  return "";
}

std::optional<json> fetch_policy(const std::string& server_url, const std::string& token,
                                 const std::string& user, const std::string& device,
                                 std::chrono::milliseconds timeout) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::string url = server_url + "/api/policy";
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "user=" + form_encode(user) + "&device=" + form_encode(device);
  const std::string header = "X-Install-Token: " + token;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  std::string body;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Plain HTTP(S) only, and no redirects: the token must not travel elsewhere.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Never verbose: the token header must not reach any diagnostic output.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::nullopt;
  json parsed = parse_strict_json(body);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool allow_list_decision(const json& config, const std::string& tool,
                         const std::optional<json>& answer) {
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
  return allow_list_decision(config, tool,
                             fetch_policy(server, token, user_name(), machine_name(), timeout));
}

}  // namespace orvane::terminal
