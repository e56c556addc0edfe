/*
 * Parses semantic versions and puts them in a total order. parse_version cuts off build metadata,
 * then the pre-release, validates each, and leaves a three-number core. compare_versions goes
 * through the same fields from most to least significant and relies on that validation. Unlike
 * Semantic Versioning precedence, build metadata takes part, so two builds of one release can be
 * ranked.
 */
#include "host/update/version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace orvane::update {
namespace {

// False for empty text, so callers need no separate check for it.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Keeps empty parts: "a..b" gives three and "" gives one empty part. The validators depend on this
// to refuse doubled dots and a bare trailing "-" or "+".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::optional<uint64_t> parse_core_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a value beyond 64 bits through ec, so 18446744073709551616 is refused
  // instead of wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Pre-release identifiers: non-empty, [0-9A-Za-z-], numeric ones without leading zeros.
bool valid_pre_release(std::string_view s) {
  for (auto id : split_dots(s)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    // Applies to all-digit identifiers only: "0" and "01a" pass, "01" does not.
    if (is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Build identifiers: non-empty, [0-9A-Za-z-]; leading zeros are allowed.
bool valid_build(std::string_view s) {
  for (auto id : split_dots(s))
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
  return true;
}

// Compares two all-digit strings by value without overflow; ties between equal
// values written with different leading zeros go to the shorter text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const auto va = strip(a), vb = strip(b);
  // Without leading zeros the longer number is the larger, so 2 ranks below 10 by length alone.
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  // At equal length, text order and numeric order agree.
  if (auto c = va.compare(vb) <=> 0; c != 0) return c;
  // Makes "10" rank below "010", so only identical texts compare equal.
  return a.size() <=> b.size();
}

// Identifier lists compared pairwise; numeric below alphanumeric; the shorter
// list ranks lower when one is a prefix of the other.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  // Expects validated, non-empty lists; an empty string would count as one empty identifier, so
  // compare_versions handles absent fields itself.
  const auto ids_a = split_dots(a), ids_b = split_dots(b);
  const size_t n = std::min(ids_a.size(), ids_b.size());
  for (size_t i = 0; i < n; ++i) {
    const bool num_a = is_digits(ids_a[i]), num_b = is_digits(ids_b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (num_a && num_b)
      c = compare_numeric(ids_a[i], ids_b[i]);
    else if (num_a)
      c = std::strong_ordering::less;
    else if (num_b)
      c = std::strong_ordering::greater;
    else
      c = ids_a[i].compare(ids_b[i]) <=> 0;
    if (c != 0) return c;
  }
  // Reached when all shared identifiers are equal: "alpha" ranks below "alpha.1".
  return ids_a.size() <=> ids_b.size();
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view build, pre;
  // Build metadata is cut off first because it may contain '-': in "1.0.0+001.sha-5114f85" the
  // dash must not start a pre-release. A second '+' stays in the build text and fails validation.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    // Validated while the '+' is known to be there; later an empty build would look the same as
    // none.
    if (!valid_build(build)) return std::nullopt;
  }
  // Only the first dash separates, so "1.0.0-x-y-z.--" has the pre-release "x-y-z.--".
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (!valid_pre_release(pre)) return std::nullopt;
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_core_number(core[0]);
  const auto minor = parse_core_number(core[1]);
  const auto patch = parse_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  // The views point into the caller's text, so the result takes its own copies.
  return Version{*major, *minor, *patch, std::string(pre), std::string(build)};
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same core version.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Past the test above, both pre-releases are empty or both are present.
  if (!a.pre_release.empty())
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // No build metadata ranks below any.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_identifiers(a.build, b.build);
}

bool is_newer(const Version& offered, const Version& running) {
  return compare_versions(offered, running) > 0;
}

}  // namespace orvane::update
