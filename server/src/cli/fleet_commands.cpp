// What devices sent (the device list, the inventory, reports) and releases.
#include <map>
#include <nlohmann/json.hpp>

#include "server/src/cli/handlers.hpp"
#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/listing.hpp"

namespace orvane::server::cli {
namespace {

using nlohmann::json;

// Takes the next word as a tenant unless it begins with "--", which stays unread for the caller's
// option loop. With "--limit 5" the result is nullopt, which callers pass on as no tenant filter.
std::optional<TenantId> optional_tenant_argument(Context& context, Arguments& args) {
  if (args.more() && !args.peek().starts_with("--"))
    return context.services().tenants.named(args.take());
  return std::nullopt;
}

// Shows "-" when there is no system name; a version is added only when it is present and not
// empty, as in "Linux 6.1".
std::string os_cell(const Device& d) {
  if (!d.os) return "-";
  auto text = *d.os;
  if (d.os_version && !d.os_version->empty()) text += " " + *d.os_version;
  return text.empty() ? "-" : text;
}

// "-" means the posture is absent or not of the expected shape, while "none" means there is a
// tools array without any string in it. Entries that are not strings are skipped: ["claude", 3,
// "codex"] gives "claude, codex".
std::string tools_cell(const std::optional<json>& posture) {
  if (!posture || !posture->is_object()) return "-";
  auto tools = posture->find("tools");
  if (tools == posture->end() || !tools->is_array()) return "-";
  std::string text;
  for (const auto& tool : *tools)
    if (tool.is_string()) text += (text.empty() ? "" : ", ") + tool.get<std::string>();
  return text.empty() ? "none" : text;
}

// "2 (1 broad extension)": browsers found and their extensions with broad access.
std::string browsers_cell(const std::optional<json>& posture) {
  if (!posture || !posture->is_object()) return "-";
  auto browsers = posture->find("browsers");
  if (browsers == posture->end() || !browsers->is_array()) return "-";
  int broad = 0;
  for (const auto& browser : *browsers) {
    // A browser without a proper extensions array adds nothing to the broad count, but is still
    // included in the number of browsers, which is the size of the whole array.
    if (!browser.is_object() || !browser.contains("extensions") ||
        !browser["extensions"].is_array())
      continue;
    for (const auto& extension : browser["extensions"])
      if (extension.is_object() && extension.value("broad", json()) == json(true)) ++broad;
  }
  return std::to_string(browsers->size()) + " (" + std::to_string(broad) + " broad extension" +
         (broad == 1 ? "" : "s") + ")";
}

// Takes the raw text and parses it here, unlike the two cells above, which share one parsed
// posture. Text that is missing, malformed or not an object gives "-"; an object whose upToDate is
// not a boolean gives "unknown".
std::string patches_cell(const std::optional<std::string>& text) {
  const auto record = text ? parse_json(*text) : std::nullopt;
  if (!record || !record->is_object()) return "-";
  // Read as json rather than bool, because value() with a typed default throws when the member has
  // another type.
  const auto up = record->value("upToDate", json());
  if (up == json(true)) return "up to date";
  if (up == json(false)) {
    // A count of 3 gives "3 pending"; a count that is absent or not an integer gives "some
    // pending".
    const auto count = record->value("count", json());
    return (count.is_number_integer() ? std::to_string(count.get<std::int64_t>()) : "some") +
           " pending";
  }
  return "unknown";
}

// The inventory's kinds as the command line names them, one or many.
std::optional<std::string> inventory_kind(const std::string& word) {
  // Both spellings map to the singular, which is the form the fleet queries take.
  static const std::map<std::string, std::string> kKinds = {
      {"tool", "tool"},        {"tools", "tool"},          {"browser", "browser"},
      {"browsers", "browser"}, {"extension", "extension"}, {"extensions", "extension"}};
  auto it = kKinds.find(word);
  if (it == kKinds.end()) return std::nullopt;
  return it->second;
}

// Lists a tenant's devices that have one inventory item, reading them in pages of 200. The next
// argument is the item's name; for an extension, a further one narrows the match to a single item
// id.
int inventory_devices(Context& context, Arguments& args, TenantId scope, const std::string& kind) {
  DeviceQuery query;
  query.sort = DeviceSort::user;
  query.descending = false;
  query.limit = 200;
  query.has = InventoryKey{kind, args.take(), ""};
  if (kind == "extension" && args.more()) query.has->item = args.take();
  // Called before the header is written, so the arguments are dealt with before any output
  // appears.
  args.done();
  auto& out = context.out;
  out << "user\tdevice\tOS\tlast seen\n";
  for (;;) {
    const auto page = context.services().fleet.devices(scope, query);
    for (const auto& d : page.items)
      out << escape_for_terminal(d.user) << '\t' << escape_for_terminal(d.device) << '\t'
          << escape_for_terminal(
                 d.os ? *d.os + (d.os_version && !d.os_version->empty() ? " " + *d.os_version : "")
                      : "-")
          << '\t' << escape_for_terminal(d.last_seen) << '\n';
    // The test for an empty page also protects the back() calls below, and ends the loop if a page
    // claims more but holds nothing.
    if (!page.more || page.items.empty()) return 0;
    // The next page starts after the last row's sort value and id; the id separates rows that
    // share a user. Sort and direction must stay unchanged between pages. With 450 devices the
    // pages hold 200, 200 and 50.
    query.after = Keyset{page.items.back().sort_value, page.items.back().id};
  }
}

}  // namespace

int devices(Context& context, Arguments& args) {
  const auto target = optional_tenant_argument(context, args);
  args.done();
  auto& out = context.out;
  out << "tenant\tuser\tdevice\tlast contact\tlast report\tapp version\tOS\tAI tools\t"
         "browsers\tpatches\n";
  // Everything but the times comes from devices: escaped, one cell each.
  for (const auto& d : context.services().fleet.all_devices(target)) {
    const auto last_report = d.last_report_at
                                 ? *d.last_report_at + " (" + d.last_report_kind.value_or("") + ")"
                                 : std::string("-");
    // These seven cells each end with a tab, and the three written below complete the ten columns
    // of the header. A new column has to be added in the same place in both.
    for (const auto& cell : {d.tenant, d.user, d.device, d.last_contact.value_or("-"), last_report,
                             d.app_version.value_or("-"), os_cell(d)})
      out << escape_for_terminal(cell) << '\t';
    // Parsed once for both the tools and the browsers cell; text that does not parse leaves
    // nullopt, and both show "-".
    const auto posture = d.posture ? parse_json(*d.posture) : std::nullopt;
    out << escape_for_terminal(tools_cell(posture)) << '\t'
        << escape_for_terminal(browsers_cell(posture)) << '\t'
        << escape_for_terminal(patches_cell(d.patches)) << '\n';
  }
  return 0;
}

// The number of arguments picks the listing: a tenant alone lists all three kinds, a kind limits
// it to that one, and a name after the kind lists the devices that have the item.
int inventory(Context& context, Arguments& args) {
  const auto scope = context.services().tenants.named(args.take());
  std::vector<std::string> kinds = {"tool", "browser", "extension"};
  if (args.more()) {
    const auto kind = inventory_kind(args.take());
    if (!kind) throw UsageError("inventory lists tools, browsers or extensions");
    // The item's name is still unread here; inventory_devices takes it from the same arguments.
    if (args.more()) return inventory_devices(context, args, scope, *kind);
    kinds = {*kind};
  }
  auto& out = context.out;
  out << "kind\tname\tid\tdevices\tbroad access on\n";
  for (const auto& kind : kinds)
    for (const auto& e : context.services().fleet.inventory(scope, kind, 100000))
      out << e.kind << '\t' << escape_for_terminal(e.name) << '\t'
          << escape_for_terminal(e.item.empty() ? "-" : e.item) << '\t' << e.devices << '\t'
          << (e.kind == "extension" ? std::to_string(e.broad_devices) : "-") << '\n';
  return 0;
}

int reports(Context& context, Arguments& args) {
  const auto target = optional_tenant_argument(context, args);
  int limit = 20;
  while (args.more()) {
    const auto flag = args.take();
    if (flag != "--limit") throw UsageError("unknown option: " + flag);
    limit = static_cast<int>(number_argument(args.take(), 1, 1000000, "--limit"));
  }
  // JSON lines: device-supplied text is escaped by the serialiser.
  for (const auto& r : context.services().reports.newest(target, limit)) {
    // The stored body is embedded as JSON, not as a quoted string. One that does not parse becomes
    // null, so the output line stays valid JSON.
    json line = {{"id", r.id},
                 {"tenant", r.tenant},
                 {"kind", r.kind},
                 {"clientId", r.client_id},
                 {"receivedAt", r.received_at},
                 {"body", parse_json(r.body).value_or(json())}};
    // Left out entirely, rather than set to null, when the report has no token id.
    if (r.token_id) line["tokenId"] = *r.token_id;
    context.out << compact_json(line) << '\n';
  }
  return 0;
}

// The version printed is the one returned by the release service, since the command line names
// only the manifest's file.
int release_add(Context& context, Arguments& args) {
  const auto version =
      context.services().releases.add(parse_document(read_input(args.take_last()), "the manifest"));
  context.out << "release " << version << " added\n";
  return 0;
}

int release_list(Context& context, Arguments& args) {
  args.done();
  context.out << "version\tadded\n";
  for (const auto& r : context.services().releases.list())
    context.out << escape_for_terminal(r.version) << '\t' << escape_for_terminal(r.added_at)
                << '\n';
  return 0;
}

}  // namespace orvane::server::cli
