/*
 * Lists the extensions installed in a Chromium-family browser by walking its data directory on
 * disk. Entries with an Extensions subdirectory count as profiles; each extension directory in
 * them yields an id, a manifest from its first version directory, a display name and a
 * broad-access flag. One set of seen ids and one record limit span all the profiles passed in, so
 * profile order decides which copy of an extension is reported.
 */
#include "host/device/chromium.hpp"

#include <array>
#include <set>
#include <string>

#include "common/utf8.hpp"
#include "host/device/extension_names.hpp"
#include "host/device/probe.hpp"

namespace orvane::device {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 11> kBroadPermissions = {
    "<all_urls>", "*://*/*",    "http://*/*",         "https://*/*", "tabs",         "cookies",
    "history",    "webRequest", "webRequestBlocking", "debugger",    "clipboardRead"};

// A missing or non-array member counts as no permissions, and elements that are not strings are
// skipped, so a malformed manifest does not throw here.
bool any_broad(const nlohmann::json& manifest, const char* member) {
  auto list = manifest.find(member);
  if (list == manifest.end() || !list->is_array()) return false;
  for (const auto& element : *list) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    for (std::string_view broad : kBroadPermissions)
      if (text == broad) return true;
  }
  return false;
}

// The first entry of the extension's directory that is a directory.
std::optional<fs::path> first_version_dir(const fs::path& extension_dir) {
  // Versions are not compared: with several version directories, the first in listing order
  // supplies the manifest.
  for (const auto& entry : list_directory(extension_dir))
    if (directory_exists(entry)) return entry;
  return std::nullopt;
}

}  // namespace

bool has_broad_permission(const nlohmann::json& manifest) {
  return any_broad(manifest, "host_permissions") || any_broad(manifest, "permissions");
}

nlohmann::json chromium_extensions(const fs::path& data_dir) {
  return extensions_of_profiles(chromium_profiles(data_dir));
}

std::vector<fs::path> chromium_profiles(const fs::path& data_dir) {
  std::vector<fs::path> profiles;
  for (const auto& entry : list_directory(data_dir))
    if (directory_exists(entry / "Extensions")) profiles.push_back(entry);
  return profiles;
}

nlohmann::json extensions_of_profiles(const std::vector<fs::path>& profiles) {
  auto records = nlohmann::json::array();
  std::set<std::string> seen;
  for (const auto& profile : profiles) {
    const fs::path extensions_dir = profile / "Extensions";
    for (const auto& entry : list_directory(extensions_dir)) {
      // The limit counts finished records, not directories visited, so skipped entries use up none
      // of it. Returning here ends the remaining profiles as well.
      if (records.size() >= kExtensionLimit) return records;
      const std::string id = utf8_lossy(entry.filename().native());
      if (id.starts_with('.') || id == "Temp") continue;
      // Recorded before the manifest is read: an id whose first copy is unusable
      // is not taken from a later profile either.
      if (!seen.insert(id).second) continue;

      const auto version_dir = first_version_dir(entry);
      if (!version_dir) continue;
      const auto manifest = read_json_file(*version_dir / "manifest.json");
      if (!manifest) continue;

      // The id stands in when the manifest has no string name, so each record has a name member.
      std::string name = id;
      if (auto it = manifest->find("name"); it != manifest->end() && it->is_string())
        name = it->get<std::string>();
      if (name.starts_with("__MSG_"))
        name = resolve_localised_name(*version_dir, *manifest, name, id);

      // Three braced pairs that start with strings make nlohmann build one object, which is
      // appended as a single element.
      records.push_back({{"name", name}, {"id", id}, {"broad", has_broad_permission(*manifest)}});
    }
  }
  return records;
}

}  // namespace orvane::device
