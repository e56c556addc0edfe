/*
 * Collects Firefox extensions from the profile folders into one flat JSON array. One function
 * walks the folders and parses each extensions.json, and the other filters a parsed file and
 * appends to the shared array, so records carry no trace of their profile.
 */
#include "host/device/firefox.hpp"

#include "host/device/probe.hpp"

namespace orvane::device {

nlohmann::json firefox_extensions(const std::filesystem::path& profiles_dir) {
  auto records = nlohmann::json::array();
  for (const auto& profile : list_directory(profiles_dir)) {
    // Folders without a readable extensions.json are passed over, so other entries beside the
    // profiles do no harm.
    if (const auto state = read_json_file(profile / "extensions.json"))
      append_firefox_records(*state, records);
  }
  return records;
}

void append_firefox_records(const nlohmann::json& state, nlohmann::json& records) {
  using nlohmann::json;
  if (!state.is_object()) return;
  auto addons = state.find("addons");
  if (addons == state.end() || !addons->is_array()) return;
  for (const auto& addon : *addons) {
    if (!addon.is_object()) continue;
    // Only extensions the user installed into the profile: themes, dictionaries,
    // built-in and system add-ons are left out. Disabled ones still count.
    if (addon.value("type", json()) != "extension" ||
        addon.value("location", json()) != "app-profile")
      continue;
    // A missing or non-string id becomes an empty string, and the add-on is still recorded.
    const json id_value = addon.value("id", json());
    const std::string id = id_value.is_string() ? id_value.get<std::string>() : "";
    static const json::json_pointer kName("/defaultLocale/name");
    std::string name = id;
    // The contains check keeps at() from throwing when part of the path is missing; the name then
    // stays the id.
    if (addon.contains(kName) && addon.at(kName).is_string())
      name = addon.at(kName).get<std::string>();
    records.push_back({{"name", name}, {"id", id}, {"broad", false}});
  }
}

}  // namespace orvane::device
