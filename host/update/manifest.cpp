/*
 * Turns the update server's JSON answer into a Manifest, or throws UpdateError at the first thing
 * that is wrong. The text form parses the body and passes the document on; the document form
 * checks the version, then the optional members, then picks the platform entry or falls back to
 * top-level members. The URL is checked last, so one check covers both sources. The signature only
 * has to be a string here; its content is not examined.
 */
#include "host/update/manifest.hpp"

#include "common/json_input.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;

// Being noreturn, it works as a guard: code after a failed check can rely on the condition.
[[noreturn]] void invalid(const std::string& why) {
  throw UpdateError("the update server's answer is not a valid update manifest: " + why);
}

// A null member counts as missing, while an empty string is accepted. `where` is appended as it
// stands, so callers give it a leading space, as in " in the `linux-x86_64` entry".
std::string required_string(const json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null())
    invalid("`" + std::string(name) + "` is missing" + where);
  if (!it->is_string()) invalid("`" + std::string(name) + "` is not a string" + where);
  return it->get<std::string>();
}

bool is_http_url(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

// Returns -1 when the range runs past the end or holds a non-digit, so callers may ask before they
// know the length: at 5, two digits of "2024-05-01" give 5, and of "2024" give -1.
int digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// `month` must be 1 to 12, as it indexes the table. The year 2000 is a leap year, 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

PlatformKeys darwin_platform_keys() {
  return {std::begin(kPlatformKeys), std::end(kPlatformKeys)};
}

PlatformKeys linux_platform_keys(std::string_view arch) {
  return {"linux-" + std::string(arch)};
}

bool is_rfc3339(std::string_view s) {
  // full-date "T" partial-time time-offset
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // A valid day proves there are at least 10 characters, so the separators are indexed only after
  // the number tests.
  if (year < 0 || month < 1 || month > 12 || day < 1 || s[4] != '-' || s[7] != '-') return false;
  if (day > days_in_month(year, month)) return false;
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return false;
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Second 60 is allowed for leap seconds. A valid second also proves 19 characters, which makes
  // the colon positions below readable.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
  if (s[13] != ':' || s[16] != ':') return false;
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const size_t first = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs at least one digit after it, so "12:00:00.Z" is refused.
    if (at == first) return false;
  }
  if (at >= s.size()) return false;
  if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return true;
  if (s[at] != '+' && s[at] != '-') return false;
  const int offset_hour = digits(s, at + 1, 2), offset_minute = digits(s, at + 4, 2);
  // A valid offset minute proves the text reaches `at + 6`, so reading the colon stays in range;
  // "+02:00" starting at 19 must end at 25.
  return offset_hour >= 0 && offset_hour <= 23 && offset_minute >= 0 && offset_minute <= 59 &&
         s[at + 3] == ':' && at + 6 == s.size();
}

Manifest parse_manifest(std::string_view body, const PlatformKeys& keys) {
  const json document = parse_strict_json(body);
  if (document.is_discarded()) invalid("the body is not JSON");
  return manifest_from_json(document, keys);
}

Manifest manifest_from_json(const json& document, const PlatformKeys& keys) {
  if (!document.is_object()) invalid("the body is not a JSON object");

  // "name" is used only when "version" is absent; a null "version" is reported as missing.
  const char* version_member = document.contains("version") ? "version" : "name";
  const std::string version_text = required_string(document, version_member, "");
  const auto version = parse_version(version_text);
  if (!version) invalid("`" + std::string(version_member) + "` is not a semantic version");

  // Notes and date are validated but not kept, and null is treated like absence.
  if (const auto notes = document.find("notes"); notes != document.end())
    if (!notes->is_string() && !notes->is_null()) invalid("`notes` is not a string");
  if (const auto date = document.find("pub_date"); date != document.end() && !date->is_null())
    if (!date->is_string() || !is_rfc3339(date->get<std::string>()))
      invalid("`pub_date` is not an RFC 3339 date-time");

  Manifest manifest{*version, {}, {}};
  const auto platforms = document.find("platforms");
  if (platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) invalid("`platforms` is not an object");
    const json* entry = nullptr;
    std::string key;
    // The order of `keys` decides, not the order in the document: "darwin-aarch64-app" wins over
    // "darwin-aarch64" when both are present.
    for (const std::string& candidate : keys) {
      if (const auto it = platforms->find(candidate); it != platforms->end()) {
        entry = &*it;
        key = candidate;
        break;
      }
    }
    // Once `platforms` is an object there is no fallback to a top-level URL.
    if (entry == nullptr) {
      std::string wanted;
      for (const auto& candidate : keys) wanted += (wanted.empty() ? "" : " or ") + candidate;
      throw UpdateError("the update manifest offers no build for this platform (" + wanted + ")");
    }
    if (!entry->is_object()) invalid("the `" + key + "` entry is not an object");
    const std::string where = " in the `" + key + "` entry";
    manifest.url = required_string(*entry, "url", where);
    manifest.signature = required_string(*entry, "signature", where);
  } else {
    manifest.url = required_string(document, "url", " (no `platforms`)");
    manifest.signature = required_string(document, "signature", " (no `platforms`)");
  }
  if (!is_http_url(manifest.url)) invalid("the archive URL is not an http or https URL");
  return manifest;
}

}  // namespace orvane::update
