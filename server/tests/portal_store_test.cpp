// The portal's storage: what is taken out of reports at receipt, the schema
// migration of older databases, and the queries the screens page through.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "server/src/admin/cursor.hpp"
#include "server/src/admin/policy_diff.hpp"
#include "server/src/report_extract.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/tests/ready_report.hpp"
#include "server/tests/test_engines.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;
using orvane::testing::TempDir;

const json kIdentity = {{"user", "ann"},
                        {"device", "mac"},
                        {"platform", "macos"},
                        {"tenant", "acme"},
                        {"appVersion", "0.11.6"}};

// Lays the identity members over the body. On a clash the identity wins, because update overwrites
// members already present.
json with_identity(json body) {
  body.update(kIdentity);
  return body;
}

// The posture is a device report with the identity taken out, plus counts drawn from its lists.
// Patches and alert stay empty, since the body holds neither.
TEST(ReportExtract, FullDeviceReport) {
  const auto found = extract_report(
      "device-report",
      with_identity({{"os", "macos"},
                     {"osVersion", "15.1"},
                     {"tools", {"Claude", "aider"}},
                     {"browsers",
                      {{{"browser", "Chrome"},
                        {"extensions",
                         {{{"name", "a"}, {"broad", true}}, {{"name", "b"}, {"broad", false}}}}},
                       {{"browser", "Firefox"}, {"extensions", {{{"name", "c"}, {"broad", true}}}}},
                       "not a browser"}}}));
  ASSERT_TRUE(found.posture);
  EXPECT_EQ(found.posture->os, "macos");
  EXPECT_EQ(found.posture->os_version, "15.1");
  EXPECT_EQ(found.posture->other_tools, 2);
  // Extension a in Chrome and c in Firefox are broad, b is not. The plain string among the
  // browsers is skipped and does not spoil the count.
  EXPECT_EQ(found.posture->broad_extensions, 2);
  const auto doc = json::parse(found.posture->document);
  EXPECT_FALSE(doc.contains("user")) << "the identity is not part of the posture";
  EXPECT_FALSE(doc.contains("appVersion"));
  EXPECT_EQ(doc["tools"], json({"Claude", "aider"}));
  EXPECT_EQ(found.platform, "macos");
  EXPECT_FALSE(found.patches);
  EXPECT_FALSE(found.alert);
}

TEST(ReportExtract, PatchStates) {
  struct Case {
    const char* name;
    json patches;
    std::optional<bool> up_to_date;
    // Empty when the state is unknown or the count is absent or negative, so a count of 0 next to
    // a null state does not read as nothing pending.
    std::optional<std::int64_t> pending;
  };
  const Case cases[] = {
      {"up to date", {{"upToDate", true}, {"count", 0}, {"titles", json::array()}}, true, 0},
      {"two pending", {{"upToDate", false}, {"count", 2}, {"titles", {"a", "b"}}}, false, 2},
      {"unknown",
       {{"upToDate", nullptr}, {"count", 0}, {"error", "not found"}},
       std::nullopt,
       std::nullopt},
      {"pending without a count", {{"upToDate", false}}, false, std::nullopt},
      {"a negative count", {{"upToDate", false}, {"count", -3}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = extract_report("device-report", with_identity({{"patches", c.patches}}));
    ASSERT_TRUE(found.patches) << c.name;
    EXPECT_EQ(found.patches->up_to_date, c.up_to_date) << c.name;
    EXPECT_EQ(found.patches->pending, c.pending) << c.name;
    EXPECT_FALSE(found.posture) << c.name << ": an identity and patches carry no posture";
  }
}

// The kind of the report decides which extract is tried, and a body that fails a check yields no
// extract instead of an error. An alert needs a threat id that is a number, with 0 allowed for
// content alerts; a prompt event needs a known outcome.
TEST(ReportExtract, AlertsAndPromptEvents) {
  const json alert = {{"threatId", 7},       {"category", "Prompt Injection"},
                      {"riskLevel", "High"}, {"stage", "prompt"},
                      {"tool", "claude"},    {"ts", "t"},
                      {"contentHash", "h1"}};
  struct Case {
    const char* name;
    std::string kind;
    json body;
    bool alert, prompt;
  };
  // Works on a copy, so each case differs from the valid alert in one member. Passing nullptr
  // stores a JSON null; it does not remove the member.
  auto changed = [&](const char* member, json value) {
    auto out = alert;
    out[member] = std::move(value);
    return out;
  };
  const Case cases[] = {
      {"an alert", "alerts", alert, true, false},
      {"a content alert", "alerts", changed("threatId", 0), true, false},
      {"no threat id", "alerts", changed("threatId", nullptr), false, false},
      {"a threat id as text", "alerts", changed("threatId", "7"), false, false},
      {"an overlong category", "alerts", changed("category", std::string(300, 'x')), false, false},
      {"a sent prompt", "prompt-event", {{"outcome", "sent"}, {"findings", 0}}, false, true},
      {"a blocked prompt", "prompt-event", {{"outcome", "blocked"}, {"findings", 2}}, false, true},
      {"an unknown outcome", "prompt-event", {{"outcome", "maybe"}}, false, false},
      {"an alert posted as a device report", "device-report", alert, false, false},
  };
  for (const auto& c : cases) {
    const auto found = extract_report(c.kind, with_identity(c.body));
    EXPECT_EQ(found.alert.has_value(), c.alert) << c.name;
    EXPECT_EQ(found.prompt.has_value(), c.prompt) << c.name;
  }
  // Unlike the threat id, the content hash may be null: the alert is kept and the hash left empty.
  const auto found = extract_report("alerts", with_identity(changed("contentHash", nullptr)));
  ASSERT_TRUE(found.alert);
  EXPECT_EQ(found.alert->content_hash, std::nullopt);
  EXPECT_TRUE(
      extract_report("prompt-event", with_identity({{"outcome", "blocked"}})).prompt->blocked);
}

// A threat id other than 0 is looked up by its number as text in threatPolicy. An id of 0 goes by
// category: the label table turns "Content: Drugs / alcohol / vaping" into drugs, which
// contentPolicy sets to alert. Whatever is not found ends as notify.
TEST(ReportExtract, TheActionInForce) {
  const json policy = {{"threatPolicy", {{"1", "block"}}}, {"contentPolicy", {{"drugs", "alert"}}}};
  const json labels = {{"Content: Drugs / alcohol / vaping", "drugs"}, {"Content: Hate", "hate"}};
  struct Case {
    const char* name;
    json policy;
    std::int64_t threat;
    std::string category, action;
  };
  const Case cases[] = {
      {"a threat the policy names", policy, 1, "x", "block"},
      {"a threat it does not name", policy, 2, "x", "notify"},
      {"a content category it names", policy, 0, "Content: Drugs / alcohol / vaping", "alert"},
      {"a content category it does not name", policy, 0, "Content: Hate", "notify"},
      {"an unknown content label", policy, 0, "Content: ???", "notify"},
      {"no policy", json(), 1, "x", "notify"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(alert_action(c.policy, c.threat, c.category, labels), c.action) << c.name;
}

// The order of the result is checked too. Threat 15 goes from notify to block and is listed, drugs
// is new with alert and is listed, and threat 2 is new with notify, the action it had by default,
// so it is left out.
TEST(PolicyDiff, ListsEachChangedActionAndMember) {
  const json before = {{"threatPolicy", {{"1", "block"}, {"15", "notify"}}},
                       {"pollSeconds", 60},
                       {"allowedTools", {"claude"}}};
  const json after = {{"threatPolicy", {{"1", "block"}, {"15", "block"}, {"2", "notify"}}},
                      {"contentPolicy", {{"drugs", "alert"}}},
                      {"pollSeconds", 30},
                      {"allowedTools", {"claude"}}};
  std::vector<std::string> paths;
  for (const auto& c : policy_changes(before, after)) paths.push_back(c.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"threatPolicy.15", "contentPolicy.drugs", "pollSeconds"}))
      << "an explicit notify where none was is no change";
  // A missing policy and an empty one count as equal.
  EXPECT_EQ(policy_changes(json(), json::object()).size(), 0u);
}

// A cursor carries a row's sort value, text or integer, and its id. Decoding has to answer
// malformed text with an empty result; an exception would fail the test.
TEST(Cursor, RoundTripsAndRefusesForgeries) {
  for (const Keyset& k :
       {Keyset{std::string("2026-01-01T00:00:00.000Z"), 7}, Keyset{std::int64_t{3}, 9}}) {
    const auto back = decode_cursor(encode_cursor(k));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, k.value);
    EXPECT_EQ(back->id, k.id);
  }
  for (const char* forged : {"", "bm9wZQ", "W1tbMV1dLDFd", "!!!!", "WzEsIngiXQ"})
    EXPECT_FALSE(decode_cursor(forged)) << forged;
}

// On each engine.
class PortalStoreTest : public ::testing::TestWithParam<testing::Engine> {
 protected:
  // The prompt events left and the time of the oldest (no screen lists them).
  std::pair<std::int64_t, std::string> prompt_events() {
    // An aggregate without GROUP BY gives one row even for an empty table. There min(at) is NULL,
    // and coalesce makes it empty text, because SQLite would hand back a null pointer, from which
    // no string can be built.
    const char* sql = "SELECT count(*), coalesce(min(at), '') FROM prompt_events";
    if (spec.engine == DatabaseSpec::Engine::postgres) {
      pg::Connection c({spec.location, std::nullopt});
      const auto r = c.run(sql);
      return {r.integer(0, 0), r.text(0, 1)};
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* q = nullptr;
    sqlite3_open(spec.location.c_str(), &db);
    sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
    std::pair<std::int64_t, std::string> out;
    if (sqlite3_step(q) == SQLITE_ROW)
      out = {sqlite3_column_int64(q, 0), reinterpret_cast<const char*>(sqlite3_column_text(q, 1))};
    // The text was copied into out above, as SQLite frees its buffer here. Finalizing comes first
    // because sqlite3_close refuses a connection that still has statements.
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
  }

  // The order of these members matters: the spec is made with the directory, the store is opened
  // from the spec, and the tenant is added through the store. Destruction runs the other way, so
  // the store goes before the directory.
  TempDir dir;
  DatabaseSpec spec = testing::database_for(GetParam(), dir);
  std::unique_ptr<Store> owned_store = open_store(spec, 4, false);
  Store& store = *owned_store;
  TenantId acme = store.add_tenant("acme", "t0");

  // Puts user and device both into the body and into the report's own fields, and names the device
  // after the user: ann reports from ann-mac. Tests that depend on time pass their own, since
  // calls without one share the same default.
  void post(const std::string& kind, const std::string& user, json body,
            const std::string& at = "2026-12-01T10:00:00.000Z", std::string action = "notify") {
    body["user"] = user;
    body["device"] = user + "-mac";
    store.add_report(testing::ready({acme, kind, "c-1", at, user, user + "-mac", "", body.dump(),
                                     std::nullopt, std::move(action)}));
  }
};

// Follows one device through reports of three kinds. The device row gathers what they say without
// one wiping out another.
TEST_P(PortalStoreTest, ReportsFillTheIndexedTablesAtReceipt) {
  post("device-report", "ann", {{"os", "macos"}, {"osVersion", "15.1"}, {"tools", {"Claude"}}});
  post("device-report", "ann", {{"patches", {{"upToDate", false}, {"count", 3}}}});
  post("alerts", "ann",
       {{"threatId", 1},
        {"category", "c"},
        {"riskLevel", "Critical"},
        {"stage", "prompt"},
        {"tool", "claude"}},
       "2026-12-01T10:00:01.000Z", "block");
  post("prompt-event", "ann", {{"outcome", "blocked"}, {"findings", 1}});
  post("prompt-event", "ann", {{"outcome", "sent"}, {"findings", 0}});

  DeviceQuery query;
  const auto page = store.devices(acme, query);
  ASSERT_EQ(page.items.size(), 1u);
  const auto& d = page.items[0];
  EXPECT_EQ(d.os, "macos");
  EXPECT_EQ(d.os_version, "15.1") << "a later patch follow-up without posture keeps it";
  EXPECT_EQ(d.other_tools, 1);
  EXPECT_EQ(d.patch_up_to_date, false);
  EXPECT_EQ(d.patch_pending, 3);
  // The time of the alert. The prompt events posted after it carry the earlier default time,
  // 10:00:00, and do not move it back.
  EXPECT_EQ(d.last_seen, "2026-12-01T10:00:01.000Z");

  const auto alerts = store.alerts(acme, AlertQuery{});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].action, "block");
  EXPECT_EQ(alerts[0].user, "ann");

  const auto overview = store.overview(acme, "2026-11-01", "2026-11-25");
  ASSERT_EQ(overview.alerts.size(), 1u);
  EXPECT_EQ(overview.alerts[0].day, "2026-12-01");
  EXPECT_EQ(overview.alerts[0].level, "Critical");
  ASSERT_EQ(overview.prompts.size(), 1u);
  EXPECT_EQ(overview.prompts[0].sent, 1);
  EXPECT_EQ(overview.prompts[0].blocked, 1);
  ASSERT_EQ(overview.top_devices.size(), 1u);
  EXPECT_EQ(overview.top_devices[0].count, 1);
}

// A contact has no report behind it. It creates the device if it is new, otherwise it can move the
// time forward and leaves the reported fields alone.
TEST_P(PortalStoreTest, ContactsMoveOnlyTheTimeADeviceWasSeen) {
  post("device-report", "ann", {{"platform", "macos"}, {"os", "macos"}, {"osVersion", "15.1"}},
       "2026-12-01T10:00:00.000Z");
  store.record_contacts({{acme, "ann", "ann-mac", "acme", "2026-12-01T11:00:00.000Z"}});
  // A flush that lands late, with an older time, does not move it back.
  store.record_contacts({{acme, "ann", "ann-mac", "acme", "2026-12-01T09:00:00.000Z"},
                         {acme, "bob", "bob-mac", "", "2026-12-01T12:00:00.000Z"}});

  DeviceQuery query;
  query.sort = DeviceSort::user;
  query.descending = false;
  const auto page = store.devices(acme, query);
  ASSERT_EQ(page.items.size(), 2u);
  const auto& ann = page.items[0];
  EXPECT_EQ(ann.last_seen, "2026-12-01T11:00:00.000Z");
  EXPECT_EQ(ann.client_id, "c-1") << "what the report said is kept";
  EXPECT_EQ(ann.platform, "macos");
  EXPECT_EQ(ann.os_version, "15.1");
  const auto& bob = page.items[1];
  EXPECT_EQ(bob.user, "bob");
  EXPECT_EQ(bob.last_seen, "2026-12-01T12:00:00.000Z");
  // Known through a contact alone, so the fields a report would fill are empty.
  EXPECT_FALSE(bob.client_id);
  EXPECT_FALSE(bob.os);
}

// Six reports go in, an alert and a prompt event on each of three days. The cutoff spares the
// third day, so four reports, two alerts and two prompt events have to go.
TEST_P(PortalStoreTest, RetentionTrimsTheAlertAndPromptExtractsWithTheReports) {
  const json alert = {{"threatId", 1},
                      {"category", "c"},
                      {"riskLevel", "High"},
                      {"stage", "prompt"},
                      {"tool", "claude"}};
  for (const char* day : {"2026-12-01", "2026-12-02", "2026-12-03"}) {
    post("alerts", "ann", alert, std::string(day) + "T10:00:00.000Z");
    post("prompt-event", "ann", {{"outcome", "sent"}, {"findings", 0}},
         std::string(day) + "T10:00:00.000Z");
  }
  // Batches of two: a full batch of any table asks for another pass.
  const std::string cutoff = "2026-12-03T00:00:00.000Z";
  // Eight rows go in all, yet the results add up to 4, so the return value is not a sum over the
  // tables. The four old reports take two passes, and the 0 of the third says that nothing is
  // left.
  EXPECT_EQ(store.delete_reports_before(cutoff, 2), 2);
  EXPECT_EQ(store.delete_reports_before(cutoff, 2), 2);
  EXPECT_EQ(store.delete_reports_before(cutoff, 2), 0);

  const auto alerts = store.alerts(acme, AlertQuery{});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].at, "2026-12-03T10:00:00.000Z");
  EXPECT_EQ(prompt_events(),
            std::make_pair(std::int64_t{1}, std::string("2026-12-03T10:00:00.000Z")));
  EXPECT_EQ(store.reports(acme, 10).size(), 2u);
}

// Walks seven devices in pages of three while a new one arrives after the first page. The next
// page starts from the last row's sort value and id; an offset of 3 would repeat a device once the
// late one had pushed the rows down.
TEST_P(PortalStoreTest, DevicePagesAreStableAcrossTiesAndNewRows) {
  for (int i = 0; i < 7; ++i)
    post("device-report", "u" + std::to_string(i), {{"tools", json::array()}});
  DeviceQuery query;
  query.sort = DeviceSort::tools;  // all tie at 0: the id decides
  query.limit = 3;
  std::vector<std::int64_t> seen;
  for (;;) {
    const auto page = store.devices(acme, query);
    for (const auto& d : page.items) seen.push_back(d.id);
    // Here seen already includes this page. The first page brings it to 3 with a total of 7, the
    // second to 6 with a total of 8, because the total counts the late device though no page shows
    // it.
    EXPECT_EQ(page.total, 7 + (seen.size() > 3 ? 1 : 0));
    if (!page.more) break;
    if (seen.size() == 3) post("device-report", "late", {{"tools", json::array()}});
    // The id is needed beside the sort value: with all values at 0, the value alone could not say
    // where the page ended.
    query.after = Keyset{page.items.back().sort_value, page.items.back().id};
  }
  ASSERT_EQ(seen.size(), 7u) << "the late device sorts first and is not in later pages";
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
}

// The last argument names the version a save was based on, with 0 for no policy yet. The first
// save makes version 1, the second, still on 0, is refused, and the third, on 1, makes version 2.
TEST_P(PortalStoreTest, APolicySavedOnAStaleVersionIsAConflict) {
  EXPECT_EQ(std::get<std::int64_t>(
                store.save_policy(acme, "{}", std::optional<std::int64_t>(), "ann", "t1", 0)),
            1);
  EXPECT_TRUE(std::holds_alternative<PolicyConflict>(
      store.save_policy(acme, "{}", std::optional<std::int64_t>(), "bob", "t2", 0)));
  EXPECT_EQ(std::get<std::int64_t>(store.save_policy(
                acme, R"({"pollSeconds":30})", std::optional<std::int64_t>(1), "bob", "t2", 1)),
            2);
  EXPECT_EQ(store.policy(acme), R"({"pollSeconds":30})") << "devices get the saved version";
}

INSTANTIATE_TEST_SUITE_P(Engines, PortalStoreTest, testing::kEngines, testing::engine_name);

// A database from before the portal: its devices and their latest posture
// appear in the portal's tables when it is opened.
TEST(PortalMigration, DevicesOfAnOlderDatabaseAreCarriedOver) {
  TempDir dir;
  const auto path = (dir / "old.db").string();
  {
    // Written with SQLite directly, so that the file has the older tables when the store first
    // opens it. The block closes this connection before that.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The devices table has no posture columns; the posture sits in the report bodies. The two
    // reports differ in system version, 14.0 and then 15.1, so picking the wrong one shows.
    const char* sql =
        "CREATE TABLE tenants (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created_at TEXT "
        "NOT NULL, policy TEXT, provision TEXT);"
        "CREATE TABLE install_tokens (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, "
        "token_hash BLOB NOT NULL UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT);"
        "CREATE TABLE devices (tenant_id INTEGER NOT NULL, user TEXT NOT NULL, device TEXT NOT "
        "NULL, claimed_tenant TEXT, last_contact TEXT, last_report_at TEXT, last_report_kind "
        "TEXT, app_version TEXT, PRIMARY KEY (tenant_id, user, device));"
        "CREATE TABLE reports (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, kind TEXT NOT "
        "NULL, client_id TEXT NOT NULL, received_at TEXT NOT NULL, user TEXT NOT NULL, device "
        "TEXT NOT NULL, body TEXT NOT NULL, token_id INTEGER);"
        "INSERT INTO tenants VALUES (1, 'acme', 't0', NULL, NULL);"
        "INSERT INTO devices VALUES (1, 'ann', 'mac', 'acme', '2026-12-02T00:00:00.000Z', "
        "'2026-12-01T00:00:00.000Z', 'device-report', '0.11.5');"
        "INSERT INTO reports VALUES (1, 1, 'device-report', 'c', '2026-11-30T00:00:00.000Z', "
        "'ann', 'mac', '{\"os\":\"macos\",\"osVersion\":\"14.0\"}', NULL);"
        "INSERT INTO reports VALUES (2, 1, 'device-report', 'c', '2026-12-01T00:00:00.000Z', "
        "'ann', 'mac', '{\"os\":\"macos\",\"osVersion\":\"15.1\",\"tools\":[\"Cursor\"]}', NULL);"
        "PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  SqliteStore store(path);
  const auto page = store.devices(1, DeviceQuery{});
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].os_version, "15.1") << "from the latest device report";
  // Taken from the old device row, as neither report body has it.
  EXPECT_EQ(page.items[0].app_version, "0.11.5");
  // The last contact, a day later than the last report.
  EXPECT_EQ(page.items[0].last_seen, "2026-12-02T00:00:00.000Z");
  // The fleet inventory, from the same latest posture.
  const auto tools = store.inventory(1, "tool", 10);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "Cursor");
  EXPECT_EQ(tools[0].devices, 1);
  SqliteStore again(path);  // reopening migrates nothing twice
  EXPECT_EQ(again.devices(1, DeviceQuery{}).total, 1);
}

}  // namespace
}  // namespace orvane::server
