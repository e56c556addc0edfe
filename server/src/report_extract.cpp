/*
 * Turns a report body into the typed fields, counts and compact JSON documents that get stored.
 * extract_report picks the extractors by report kind, and each of them returns nullopt when its
 * part is absent or unusable, so one bad part does not stop the others. extract_stored_report runs
 * the same path from text. alert_action stands apart: it looks up the policy's answer for an alert
 * that was already extracted.
 */
#include "server/src/report_extract.hpp"

#include <map>
#include <tuple>

#include "common/json_input.hpp"
#include "server/src/json_input.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// Members of the identity record: the posture document is the report without them.
constexpr const char* kIdentityMembers[] = {"user",   "device",       "platform",
                                            "tenant", "installToken", "appVersion"};

// Text over the size limit is treated as missing, not cut short, so a caller can't mistake a
// fragment for the real value.
std::optional<std::string> short_text(const json& body, const char* name) {
  auto text = string_member(body, name);
  if (text && text->size() > kMaxExtractedField) return std::nullopt;
  return text;
}

// Invalid UTF-8 is replaced while writing; the default handler would throw on it.
std::string compact(const json& doc) {
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Text a store can keep and compare as it came: short, without NUL.
bool inventory_text(const json& value) {
  // The type test must come first, since get_ref throws on a value that is not a string.
  return value.is_string() && !value.get_ref<const std::string&>().empty() &&
         value.get_ref<const std::string&>().size() <= kMaxExtractedField &&
         value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

// Each item once, in the order first seen; an extension is broad when any of
// its copies is.
class Inventory {
 public:
  // The key is copied out before the item is moved. The index maps it to a position in items_, so
  // a repeat finds the first copy and can only turn its broad flag on, never off.
  void add(InventoryItem item) {
    auto key = std::make_tuple(item.kind, item.name, item.item);
    auto [at, fresh] = index_.try_emplace(std::move(key), items_.size());
    if (fresh)
      items_.push_back(std::move(item));
    else
      items_[at->second].broad = items_[at->second].broad || item.broad;
  }
  // Empties the list but not the index, whose positions then point at nothing; add must not be
  // called afterwards.
  std::vector<InventoryItem> take() { return std::move(items_); }

 private:
  std::vector<InventoryItem> items_;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index_;
};

std::vector<InventoryItem> inventory_of(const json& body) {
  Inventory items;
  if (auto tools = body.find("tools"); tools != body.end() && tools->is_array())
    for (const auto& tool : *tools)
      if (inventory_text(tool)) items.add({"tool", tool.get<std::string>(), "", false});
  auto browsers = body.find("browsers");
  if (browsers == body.end() || !browsers->is_array()) return items.take();
  for (const auto& browser : *browsers) {
    if (!browser.is_object()) continue;
    // A missing member becomes JSON null, which inventory_text refuses. A browser without a usable
    // name adds no entry of its own, but its extensions are still collected.
    const auto name = browser.value("browser", json());
    if (inventory_text(name)) items.add({"browser", name.get<std::string>(), "", false});
    auto extensions = browser.find("extensions");
    if (extensions == browser.end() || !extensions->is_array()) continue;
    for (const auto& extension : *extensions) {
      if (!extension.is_object()) continue;
      const auto ext_name = extension.value("name", json());
      const auto id = extension.value("id", json());
      if (!inventory_text(ext_name)) continue;
      // An unusable id is stored as empty, so extensions of the same name without ids merge into
      // one entry. Broad needs the JSON value true; 1 or "true" do not count.
      items.add({"extension", ext_name.get<std::string>(),
                 inventory_text(id) ? id.get<std::string>() : std::string(),
                 extension.value("broad", json()) == json(true)});
    }
  }
  return items.take();
}

std::string inventory_document(const std::vector<InventoryItem>& items) {
  json out = json::array();
  for (const auto& i : items)
    out.push_back(
        {{"kind", i.kind}, {"name", i.name}, {"item", i.item}, {"broad", i.broad ? 1 : 0}});
  return compact(out);
}

std::optional<ExtractedPosture> posture_of(const json& body) {
  // One of these members is enough, whatever its type; unusable values then leave the defaults in
  // place.
  const bool has_posture =
      body.contains("os") || body.contains("tools") || body.contains("browsers");
  if (!has_posture) return std::nullopt;
  ExtractedPosture out;
  out.os = short_text(body, "os").value_or("");
  out.os_version = short_text(body, "osVersion").value_or("");
  // Counts the raw array, while the inventory drops repeats and unusable entries: ["a", "a", 7]
  // counts 3 tools but lists one.
  if (auto tools = body.find("tools"); tools != body.end() && tools->is_array())
    out.other_tools = static_cast<std::int64_t>(tools->size());
  if (auto browsers = body.find("browsers"); browsers != body.end() && browsers->is_array()) {
    for (const auto& browser : *browsers) {
      if (!browser.is_object()) continue;
      auto extensions = browser.find("extensions");
      if (extensions == browser.end() || !extensions->is_array()) continue;
      // Counts each copy: an extension that is broad in two browsers adds 2 here, though the
      // inventory holds it once.
      for (const auto& extension : *extensions)
        if (extension.is_object() && extension.value("broad", json()) == json(true))
          ++out.broad_extensions;
    }
  }
  // Works on a copy, because the inventory below is still taken from the full body.
  json doc = body;
  for (const char* member : kIdentityMembers) doc.erase(member);
  // The patch record is left out here because patches_of keeps it in a document of its own.
  doc.erase("patches");
  out.document = compact(doc);
  out.inventory = inventory_of(body);
  out.inventory_document = inventory_document(out.inventory);
  return out;
}

std::optional<ExtractedPatches> patches_of(const json& body) {
  auto it = body.find("patches");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  ExtractedPatches out;
  const auto& record = *it;
  if (auto up = record.find("upToDate"); up != record.end() && up->is_boolean())
    out.up_to_date = up->get<bool>();
  // Tests whether the state is known, not whether it is true. A usable count is taken as it is;
  // otherwise an up-to-date device has 0 pending and one that is behind has an unknown number, so
  // upToDate false with count -3 leaves pending null.
  if (out.up_to_date) {
    auto count = record.find("count");
    if (count != record.end() && count->is_number_unsigned())
      out.pending = count->get<std::int64_t>();
    else if (count != record.end() && count->is_number_integer() && count->get<std::int64_t>() >= 0)
      out.pending = count->get<std::int64_t>();
    else
      out.pending = *out.up_to_date ? 0 : std::optional<std::int64_t>();
  }
  out.document = compact(record);
  return out;
}

std::optional<ExtractedAlert> alert_of(const json& body) {
  auto id = body.find("threatId");
  // Unsigned values beyond the signed range turn negative in the conversion and are refused with
  // the other negatives.
  if (id == body.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
      id->get<std::int64_t>() > 1000)
    return std::nullopt;
  auto category = short_text(body, "category");
  auto level = short_text(body, "riskLevel");
  auto stage = short_text(body, "stage");
  auto tool = short_text(body, "tool");
  // These four are required, and overlong text counts as missing, so one such member drops the
  // whole alert. The content hash may be absent.
  if (!category || !level || !stage || !tool) return std::nullopt;
  ExtractedAlert out{id->get<std::int64_t>(), *category, *level, *stage, *tool, std::nullopt};
  out.content_hash = short_text(body, "contentHash");
  return out;
}

std::optional<ExtractedPrompt> prompt_of(const json& body) {
  const auto outcome = short_text(body, "outcome");
  // An empty optional differs from both words, so a missing outcome returns here and the
  // dereference below always has a value.
  if (outcome != "sent" && outcome != "blocked") return std::nullopt;
  ExtractedPrompt out{*outcome == "blocked", 0};
  if (auto f = body.find("findings"); f != body.end() && f->is_number_integer())
    out.findings = std::max<std::int64_t>(0, f->get<std::int64_t>());
  return out;
}

}  // namespace

// A body that is not an object gives an empty result, and an unknown kind still yields platform
// and arch.
Extract extract_report(const std::string& kind, const json& body) {
  Extract out;
  if (!body.is_object()) return out;
  out.platform = short_text(body, "platform");
  out.arch = short_text(body, "arch");
  if (kind == "device-report") {
    out.posture = posture_of(body);
    out.patches = patches_of(body);
  } else if (kind == "alerts") {
    out.alert = alert_of(body);
  } else if (kind == "prompt-event") {
    out.prompt = prompt_of(body);
  }
  return out;
}

std::optional<Extract> extract_stored_report(const std::string& kind, std::string_view body) {
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return extract_report(kind, *doc);
}

std::string alert_action(const json& policy, std::int64_t threat_id, const std::string& category,
                         const json& content_ids_by_label) {
  // Every kind of miss, from a policy that is not an object to a value that is not text, comes
  // back as an empty string, which the callers below turn into "notify".
  auto action_in = [](const json& doc, const char* member, const std::string& key) -> std::string {
    if (!doc.is_object()) return {};
    auto table = doc.find(member);
    if (table == doc.end() || !table->is_object()) return {};
    auto value = table->find(key);
    return value != table->end() && value->is_string() ? value->get<std::string>() : std::string();
  };
  if (threat_id != 0) {
    auto action = action_in(policy, "threatPolicy", std::to_string(threat_id));
    return action.empty() ? "notify" : action;
  }
  // Content findings take two lookups: the category gives the rule's id, and that id gives the
  // action in contentPolicy. A category without an id ends at "notify".
  auto id = content_ids_by_label.find(category);
  if (id == content_ids_by_label.end() || !id->is_string()) return "notify";
  auto action = action_in(policy, "contentPolicy", id->get<std::string>());
  return action.empty() ? "notify" : action;
}

}  // namespace orvane::server
