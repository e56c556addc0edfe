#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::device {

// The message key of a "__MSG_<key>__" name: every leading "__MSG_" and then
// every trailing "__" removed.
std::string message_key(std::string_view name);

// The message for `key` in one locale's parsed messages file: the first member
// whose name equals the key ignoring ASCII case, when it holds a string
// "message".
std::optional<std::string> message_for_key(const nlohmann::json& messages, std::string_view key);

// Resolves a "__MSG_" name of a Chromium extension from its `_locales` message
// files (the manifest's default locale, or "en", then "en", then "en_US"); the
// extension id when no candidate yields a message.
std::string resolve_localised_name(const std::filesystem::path& version_dir,
                                   const nlohmann::json& manifest, std::string_view name,
                                   const std::string& id);

}  // namespace orvane::device
