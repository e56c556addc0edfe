/*
 * Answers the admin API's read requests for devices, inventory, alerts and the daily figures. The
 * handlers check their parameters, throwing Invalid or NotFound, ask the fleet service on behalf
 * of the call's tenant, and shape the rows into JSON. Both paged lists continue from the last row
 * shown: alerts read one row too many and leave the rest to page_of, while the device list goes by
 * the service's own more flag. device_json and alert_json give a row the same form in a list and
 * in the single-device answer.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "server/src/admin/cursor.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"
#include "server/src/json_input.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server::admin {
namespace {

using nlohmann::json;

// The product, 86,400,000, is computed as int and fits; a much longer span written this way would
// need a 64-bit first factor.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr int kRecentAlerts = 50;
// Used both as accepted values of the alert level filter and as columns of the daily alert counts,
// so a level added here reaches both. "Blocked" is handled separately in each of those places.
const char* const kLevels[] = {"Critical", "High", "Medium", "Low"};
const std::string kInventoryKinds[] = {"tool", "browser", "extension"};
// A tenant's distinct extensions stay in the thousands; past this the list is cut.
constexpr std::size_t kMaxInventoryEntries = 10000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Patch fields without a value become null, which keeps unknown apart from false and 0. The stale
// flag compares times as text, which matches time order as long as both sides use one format.
json device_json(const Device& d, const std::string& stale_threshold) {
  return {{"id", d.id},
          {"user", d.user},
          {"device", d.device},
          {"os", optional_text(d.os)},
          {"osVersion", optional_text(d.os_version)},
          {"appVersion", optional_text(d.app_version)},
          {"lastSeen", d.last_seen},
          {"patch",
           {{"upToDate", d.patch_up_to_date ? json(*d.patch_up_to_date) : json(nullptr)},
            {"pending", d.patch_pending ? json(*d.patch_pending) : json(nullptr)}}},
          {"otherTools", d.other_tools},
          {"broadExtensions", d.broad_extensions},
          {"stale", d.last_seen < stale_threshold}};
}

json alert_json(const AlertRow& a) {
  return {{"id", a.id},
          {"at", a.at},
          {"deviceId", a.device_id},
          {"device", a.device},
          {"user", a.user},
          {"threatId", a.threat_id},
          {"category", a.category},
          {"riskLevel", a.risk_level},
          {"action", a.action},
          {"stage", a.stage},
          {"tool", a.tool},
          {"contentHash", optional_text(a.content_hash)}};
}

// An empty name means last contact; an unknown one gives nullopt, which list_devices turns into an
// error. That error's text repeats these names, so the two must change together.
std::optional<DeviceSort> device_sort(const std::string& name) {
  static const std::map<std::string, DeviceSort> kSorts = {{"lastSeen", DeviceSort::last_seen},
                                                           {"user", DeviceSort::user},
                                                           {"device", DeviceSort::device},
                                                           {"os", DeviceSort::os},
                                                           {"appVersion", DeviceSort::app_version},
                                                           {"patch", DeviceSort::patch},
                                                           {"tools", DeviceSort::tools},
                                                           {"extensions", DeviceSort::extensions}};
  if (name.empty()) return DeviceSort::last_seen;
  auto it = kSorts.find(name);
  return it == kSorts.end() ? std::nullopt : std::optional(it->second);
}

// A time bound as the query gives it: ISO 8601 text (a date alone is fine).
bool is_time_text(const std::string& text) {
  // Checks length and characters, not whether the time exists: "99:99" passes, and so does empty
  // text, which is how an omitted bound gets through.
  return text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == '.' ||
                  c == 'Z';
         });
}

std::optional<std::int64_t> parse_number(std::string_view text) {
  // Zero is answered here without asking parse_id, so a filter value of "0" counts as an id.
  if (text == "0") return 0;
  return parse_id(text);
}

[[noreturn]] void bad(const std::string& message) {
  throw Invalid(message);
}

}  // namespace

Response list_devices(Api& api, const Call& call) {
  const auto target = target_of(call.request);
  const auto page = page_request(target);
  DeviceQuery query;
  const auto sort = device_sort(target.param("sort"));
  if (!sort)
    bad("sort must be one of lastSeen, user, device, os, appVersion, patch, tools, extensions");
  query.sort = *sort;
  const auto dir = target.param("dir");
  // An empty dir is allowed because the default depends on the sort: lastSeen runs descending, the
  // other sorts ascending.
  if (!dir.empty() && dir != "asc" && dir != "desc") bad("dir must be asc or desc");
  // Newest contact first by default; names A to Z.
  query.descending = dir.empty() ? query.sort == DeviceSort::last_seen : dir == "desc";
  query.text = target.param("q");
  if (query.text.size() > 256) bad("q is longer than 256 characters");
  const auto stale = target.param("stale");
  // query.stale is set for an explicit true or false; when the parameter is absent it stays
  // untouched, so absence is not taken as false.
  if (stale == "true" || stale == "false")
    query.stale = stale == "true";
  else if (!stale.empty())
    bad("stale must be true or false");
  const auto patch = target.param("patch");
  if (patch == "upToDate")
    query.patch = PatchFilter::up_to_date;
  else if (patch == "pending")
    query.patch = PatchFilter::pending;
  else if (patch == "unknown")
    query.patch = PatchFilter::unknown;
  else if (!patch.empty())
    bad("patch must be upToDate, pending or unknown");
  query.os = target.param("os");
  if (query.os.size() > 256) bad("os is longer than 256 characters");
  // At most one inventory entry: a tool, a browser or an extension (by name
  // and, when given, id).
  int entries = 0;
  // A second match overwrites query.has, but the count then exceeds one and the request is refused
  // below. extensionId is read just for an extension with a name; sent alone it has no effect.
  for (const auto& kind : kInventoryKinds) {
    const auto name = target.param(kind);
    if (name.empty()) continue;
    if (name.size() > 256) bad(kind + " is longer than 256 characters");
    query.has = InventoryKey{kind, name, kind == "extension" ? target.param("extensionId") : ""};
    ++entries;
  }
  if (entries > 1) bad("filter by one of tool, browser and extension at a time");
  // Fetched once and used twice, for the query and for the stale flag of each row, so filter and
  // flags work from the same threshold.
  query.stale_before = api.services().fleet.stale_before(call.tenant);
  query.limit = page.limit;
  query.after = page.after;
  const auto result = api.services().fleet.devices(call.tenant, query);
  json items = json::array();
  for (const auto& d : result.items) items.push_back(device_json(d, query.stale_before));
  json next = nullptr;
  // The sort value comes from the row because the sorted column varies by request. The cursor does
  // not record the sort or direction, so a client has to send the same ones with it for the next
  // page to follow on.
  if (result.more && !result.items.empty())
    next = encode_cursor({result.items.back().sort_value, result.items.back().id});
  return json_response(call.request,
                       compact_json({{"items", items}, {"next", next}, {"total", result.total}}));
}

// Every AI tool, browser or extension across the tenant's devices, with how
// many devices have each.
Response inventory(Api& api, const Call& call) {
  const auto target = target_of(call.request);
  const auto kind = target.param("kind");
  if (std::find(std::begin(kInventoryKinds), std::end(kInventoryKinds), kind) ==
      std::end(kInventoryKinds))
    bad("kind must be tool, browser or extension");
  // Asks for one entry beyond the cap: 10001 entries back means 10000 are shown and truncated is
  // true, while exactly 10000 is a complete list.
  const auto entries = api.services().fleet.inventory(call.tenant, kind, kMaxInventoryEntries + 1);
  json items = json::array();
  for (std::size_t i = 0; i < entries.size() && i < kMaxInventoryEntries; ++i) {
    const auto& e = entries[i];
    json row = {{"kind", e.kind}, {"name", e.name}, {"devices", e.devices}};
    if (e.kind == "extension") {
      row["id"] = e.item;
      row["broadDevices"] = e.broad_devices;
    }
    items.push_back(std::move(row));
  }
  return json_response(
      call.request,
      compact_json({{"items", items}, {"truncated", entries.size() > kMaxInventoryEntries}}));
}

Response get_device(Api& api, const Call& call) {
  // An id that does not parse is answered as not found, not as a bad request.
  const auto id = parse_id(call.params.at(1));
  if (!id) throw NotFound("no such device");
  auto& fleet = api.services().fleet;
  const auto device = fleet.device(call.tenant, *id);
  auto row = device_json(device, fleet.stale_before(call.tenant));
  row["clientId"] = optional_text(device.client_id);
  row["platform"] = optional_text(device.platform);
  row["arch"] = optional_text(device.arch);
  // The same alerts query as in list_alerts, narrowed to this device and 50 rows. No cursor goes
  // out with them, so further alerts are reached through list_alerts with its device filter.
  AlertQuery recent;
  recent.device = device.id;
  recent.limit = kRecentAlerts;
  json alerts = json::array();
  for (const auto& a : fleet.alerts(call.tenant, recent)) alerts.push_back(alert_json(a));
  json body = {{"device", row},
               {"reportedAt", optional_text(device.reported_at)},
               {"posture", stored_document(device.posture)},
               {"patches", stored_document(device.patches)},
               {"alerts", alerts}};
  return json_response(call.request, compact_json(body));
}

Response list_alerts(Api& api, const Call& call) {
  const auto target = target_of(call.request);
  const auto page = page_request(target);
  AlertQuery query;
  query.from = target.param("from");
  query.to = target.param("to");
  // This check has to come before the suffix is added below. A 10-character upper bound gets
  // "T99", which as text sorts after the T00 to T23 times of that day; a longer bound is used as
  // given.
  if (!is_time_text(query.from) || !is_time_text(query.to))
    bad("from and to must be ISO 8601 times");
  // A bare date as the upper bound includes that whole day.
  if (query.to.size() == 10) query.to += "T99";
  query.level = target.param("level");
  if (!query.level.empty() &&
      std::none_of(std::begin(kLevels), std::end(kLevels),
                   [&](const char* l) { return query.level == l; }) &&
      query.level != "Blocked")
    bad("level must be Critical, High, Medium or Low");
  query.action = target.param("action");
  if (query.action.size() > 64) bad("action is not valid");
  // Pairs each parameter name with the query field it fills. The braced list needs pairs of a
  // single type, so both fields must have the same type.
  for (auto [name, slot] :
       {std::pair{"threat", &query.threat}, std::pair{"device", &query.device}}) {
    const auto value = target.param(name);
    if (value.empty()) continue;
    *slot = parse_number(value);
    // An empty slot would read as no filter, so a value that does not parse is refused here
    // instead of widening the result to all alerts.
    if (!*slot) bad(std::string(name) + " must be an id");
  }
  // With a limit of 50 this asks for 51 rows; a 51st tells page_of that more follow and is not
  // shown itself.
  query.limit = page.limit + 1;
  query.after = page.after;
  const auto rows = api.services().fleet.alerts(call.tenant, query);
  const auto page_json = page_of(
      rows, page.limit,
      [](const auto& r) {
        // Several alerts can share a time, so the id is needed to mark the exact row where the
        // page ended.
        return Keyset{r.at, r.id};
      },
      [](const auto& r) { return alert_json(r); });
  return json_response(call.request, compact_json(page_json));
}

// Lays out a zero row for each day of the window first, then puts the stored counts over them, so
// a day without activity still appears in both series.
Response overview(Api& api, const Call& call) {
  const auto target = target_of(call.request);
  int days = 30;
  if (const auto text = target.param("days"); !text.empty()) {
    const auto n = parse_id(text);
    // The upper bound limits how many rows are built and also keeps the cast to int below from
    // losing anything.
    if (!n || *n > 366) bad("days must be a number from 1 to 366");
    days = static_cast<int>(*n);
  }
  // Integer division gives whole UTC days since 1970: 1,700,000,000,000 ms becomes day 19675.
  // Multiplying back in day_name gives that day's midnight, whose first 10 characters are the
  // date.
  const auto today = now_ms() / kDayMs;
  auto day_name = [](std::int64_t day) { return utc_time(day * kDayMs).substr(0, 10); };
  // The window includes today, hence the + 1: 30 days run from today - 29 to today. In the same
  // way, today - 6 below starts a span of seven days.
  const auto first = day_name(today - days + 1);
  const auto data = api.services().fleet.overview(call.tenant, first, day_name(today - 6));

  // Keyed by date text with year, month and day in that order, so walking the maps later yields
  // the days from oldest to newest without a sort.
  std::map<std::string, json> alert_days, prompt_days;
  for (std::int64_t d = today - days + 1; d <= today; ++d) {
    const auto name = day_name(d);
    json row = {{"day", name}};
    for (const char* level : kLevels) row[level] = 0;
    row["Blocked"] = 0;
    alert_days[name] = row;
    prompt_days[name] = {{"day", name}, {"sent", 0}, {"blocked", 0}};
  }
  // Counts for a day outside the window, or for a level without a column, are dropped. The rest
  // are added up, so several entries for the same day and level sum; the prompts loop replaces the
  // day's row instead.
  for (const auto& c : data.alerts) {
    auto it = alert_days.find(c.day);
    if (it != alert_days.end() && it->second.contains(c.level))
      it->second[c.level] = it->second[c.level].get<std::int64_t>() + c.count;
  }
  for (const auto& p : data.prompts) {
    auto it = prompt_days.find(p.day);
    if (it != prompt_days.end())
      it->second = {{"day", p.day}, {"sent", p.sent}, {"blocked", p.blocked}};
  }
  json body = {{"alertsPerDay", json::array()},
               {"promptsPerDay", json::array()},
               {"topThreats", json::array()},
               {"topDevices", json::array()}};
  for (auto& [day, row] : alert_days) body["alertsPerDay"].push_back(row);
  for (auto& [day, row] : prompt_days) body["promptsPerDay"].push_back(row);
  for (const auto& t : data.top_threats)
    body["topThreats"].push_back(
        {{"threatId", t.threat_id}, {"category", t.category}, {"count", t.count}});
  for (const auto& d : data.top_devices)
    body["topDevices"].push_back(
        {{"deviceId", d.device_id}, {"device", d.device}, {"user", d.user}, {"count", d.count}});
  return json_response(call.request, compact_json(body));
}

}  // namespace orvane::server::admin
