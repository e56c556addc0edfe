#include "host/device/extension_names.hpp"

#include <optional>
#include <vector>

#include "host/device/probe.hpp"

namespace orvane::device {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The manifest names the locale directory; only a plain directory name is used so
// that a manifest cannot point the reader outside its own `_locales` folder.
bool is_plain_locale(std::string_view locale) {
  return !locale.empty() && locale != "." && locale != ".." &&
         locale.find('/') == std::string_view::npos && locale.find('\0') == std::string_view::npos;
}

// The message for `key` in one locale's messages file, if that file has one.
std::optional<std::string> message_in(const std::filesystem::path& version_dir,
                                      const std::string& locale, std::string_view key) {
  if (!is_plain_locale(locale)) return std::nullopt;
  const auto messages = read_json_file(version_dir / "_locales" / locale / "messages.json");
  if (!messages) return std::nullopt;
  return message_for_key(*messages, key);
}

}  // namespace

std::optional<std::string> message_for_key(const nlohmann::json& messages, std::string_view key) {
  if (!messages.is_object()) return std::nullopt;
  // Members come in ascending byte order; the first that matches wins.
  for (const auto& [member, value] : messages.items()) {
    if (!equal_ignoring_ascii_case(member, key)) continue;
    if (value.is_object()) {
      auto message = value.find("message");
      if (message != value.end() && message->is_string()) return message->get<std::string>();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string message_key(std::string_view name) {
  constexpr std::string_view kPrefix = "__MSG_";
  constexpr std::string_view kSuffix = "__";
  while (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  while (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
  return std::string(name);
}

std::string resolve_localised_name(const std::filesystem::path& version_dir,
                                   const nlohmann::json& manifest, std::string_view name,
                                   const std::string& id) {
  const std::string key = message_key(name);
  std::string default_locale = "en";
  if (auto it = manifest.find("default_locale"); it != manifest.end() && it->is_string())
    default_locale = it->get<std::string>();
  for (const std::string& locale : std::vector<std::string>{default_locale, "en", "en_US"})
    if (auto message = message_in(version_dir, locale, key)) return *message;
  return id;
}

}  // namespace orvane::device
