/*
 * Parses and orders semantic versions and checks release manifests before they are accepted.
 * validate_manifest reads the version through SemVer::parse, then the optional date, then the
 * download entries, and throws DocumentError at the first failure. Parsing reports bad text as
 * nullopt instead, so the caller can word the error. compare relies on what parse guarantees,
 * above all that numeric identifiers have no leading zeros.
 */
#include "server/src/release_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <regex>

#include "server/src/documents.hpp"

namespace orvane::server {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> number(std::string_view s) {
  // A value too large for 64 bits is refused as well, through the error code of from_chars.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and the callers' checks then refuse the
// empty one. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger: "9" sorts below "10", which a plain
    // text comparison would reverse.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts below one with letters or hyphens, so 1.0.0-1 comes before
  // 1.0.0-alpha.
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

bool is_rfc3339(const std::string& text) {
  static const std::regex pattern(
      R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d)$)");
  return std::regex_match(text, pattern);
}

void check_entry(const nlohmann::json& entry, const std::string& where) {
  for (const char* member : {"url", "signature"}) {
    // The order of the tests matters: find is dereferenced only once the entry is known to be an
    // object that has the member.
    if (!entry.is_object() || !entry.contains(member) || !(*entry.find(member)).is_string())
      throw DocumentError(where + ": needs the string members url and signature");
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  SemVer v;
  // Build metadata is cut off first because it may hold hyphens: in "1.0.0+a-b" the hyphen must
  // not start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!identifier_chars(part)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.2.3-rc-1.2" gives
  // "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list wins: 1.0.0-rc is below 1.0.0-rc.1.
  if (auto c = a.pre.size() <=> b.pre.size(); c != 0) return c;
  return a.build.compare(b.build) <=> 0;
}

SemVer validate_manifest(const nlohmann::json& manifest) {
  if (!manifest.is_object()) throw DocumentError("a release manifest must be a JSON object");
  // `name` is read only when `version` is absent; a `version` of the wrong type is an error even
  // beside a good `name`.
  const auto version_it =
      manifest.contains("version") ? manifest.find("version") : manifest.find("name");
  if (version_it == manifest.end() || !version_it->is_string())
    throw DocumentError("version: a release manifest needs a version string");
  auto version = SemVer::parse(version_it->get<std::string>());
  if (!version)
    throw DocumentError("version: \"" + version_it->get<std::string>() +
                        "\" is not a semantic version (MAJOR.MINOR.PATCH)");
  if (auto date = manifest.find("pub_date"); date != manifest.end()) {
    if (!date->is_string() || !is_rfc3339(date->get<std::string>()))
      throw DocumentError("pub_date: not an RFC 3339 date-time");
  }
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object() || platforms->empty())
      throw DocumentError("platforms: must be an object with at least one platform entry");
    for (const auto& [key, entry] : platforms->items()) check_entry(entry, "platforms." + key);
  } else {
    // Without platforms the manifest is itself the single entry.
    check_entry(manifest, "a manifest without platforms");
  }
  return *version;
}

}  // namespace orvane::server
