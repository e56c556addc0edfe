#pragma once
// What the portal's screens need from a device report, taken out of its body
// at receipt so that lists and counts are answered from indexed columns. The
// body is untrusted: members of the wrong type or size are left out, never
// guessed at.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orvane::server {

// Largest text member taken from a report into an indexed column.
inline constexpr std::size_t kMaxExtractedField = 256;

// One entry of a device's inventory: an AI tool, a browser or a browser
// extension (`item` its id; empty for the others), for the fleet inventory.
struct InventoryItem {
  std::string kind;  // "tool", "browser", "extension"
  std::string name, item;
  bool broad = false;  // an extension with broad access (in any browser)
  auto key() const { return std::tie(kind, name, item); }
};

struct ExtractedPosture {
  std::string os, os_version;
  std::int64_t other_tools = 0;       // AI tools found on the device
  std::int64_t broad_extensions = 0;  // browser extensions with broad access
  std::string document;               // the posture record as compact JSON
  // Each tool, browser and extension once; as compact JSON too, an array of
  // {kind, name, item, broad} objects, as the stores read it.
  std::vector<InventoryItem> inventory;
  std::string inventory_document;
};

struct ExtractedPatches {
  std::optional<bool> up_to_date;       // null: the state is unknown
  std::optional<std::int64_t> pending;  // null when the state is unknown
  std::string document;                 // the patch-status record as compact JSON
};

struct ExtractedAlert {
  std::int64_t threat_id = 0;
  std::string category, risk_level, stage, tool;
  std::optional<std::string> content_hash;
};

struct ExtractedPrompt {
  bool blocked = false;
  std::int64_t findings = 0;
};

struct Extract {
  std::optional<std::string> platform, arch;
  std::optional<ExtractedPosture> posture;
  std::optional<ExtractedPatches> patches;
  std::optional<ExtractedAlert> alert;
  std::optional<ExtractedPrompt> prompt;
};

// `kind` is the report's path name: "device-report", "alerts" or "prompt-event".
Extract extract_report(const std::string& kind, const nlohmann::json& body);

// The same from a stored body's text: nullopt when it is not a JSON object.
std::optional<Extract> extract_stored_report(const std::string& kind, std::string_view body);

// The action the tenant's policy gives an alert: threatPolicy[id] ("notify"
// when absent); for a content finding (threat 0) the action of the content
// category whose label the alert's category names. `content_ids_by_label`
// maps "Content: <label>" to the content rule's id.
std::string alert_action(const nlohmann::json& policy, std::int64_t threat_id,
                         const std::string& category, const nlohmann::json& content_ids_by_label);

}  // namespace orvane::server
