// The browser files the inventory reads: a Chromium extension's manifest.json,
// its _locales messages.json and Firefox's extensions.json. The input holds the
// three texts separated by NUL bytes; each is parsed as the probes parse a
// file's content and handed to the same readers. Invariant: no reader throws,
// and every record has the shape the page expects.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/device/chromium.hpp"
#include "host/device/extension_names.hpp"
#include "host/device/firefox.hpp"
#include "host/device/probe.hpp"

namespace {

using nlohmann::json;
using namespace orvane::device;

std::vector<std::string_view> split_on_nul(std::string_view input, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.push_back(input);
  out.resize(parts);
  return out;
}

void check_record(const json& record) {
  if (!record.is_object() || record.size() != 3 || !record.at("name").is_string() ||
      !record.at("id").is_string() || !record.at("broad").is_boolean())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = split_on_nul(std::string_view(reinterpret_cast<const char*>(data), size), 3);

  // Chromium: the name, its localised message and the permissions.
  if (const auto manifest = parse_json_text(parts[0]); manifest && manifest->is_object()) {
    (void)has_broad_permission(*manifest);
    if (auto name = manifest->find("name"); name != manifest->end() && name->is_string()) {
      const std::string key = message_key(name->get_ref<const std::string&>());
      if (const auto messages = parse_json_text(parts[1])) (void)message_for_key(*messages, key);
    }
  }

  // Firefox: the user's extensions of one profile.
  if (const auto state = parse_json_text(parts[2])) {
    auto records = json::array();
    append_firefox_records(*state, records);
    for (const auto& record : records) check_record(record);
    (void)records.dump(-1, ' ', false, json::error_handler_t::strict);
  }
  return 0;
}
