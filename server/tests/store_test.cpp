// What every storage backend must do alike, run against SQLite and against a
// real PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "server/src/retention.hpp"
#include "server/src/store/open_store.hpp"
#include "server/src/store/postgres/postgres_store.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/tests/ready_report.hpp"
#include "server/tests/test_engines.hpp"

namespace orvane::server {
namespace {

using orvane::testing::TempDir;
using testing::Engine;

class StoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  // A second handle on the same database, as another process would have.
  std::unique_ptr<Store> open_again() { return open_store(spec, 2, true); }

  TempDir dir;
  DatabaseSpec spec = testing::database_for(GetParam(), dir);
  std::unique_ptr<Store> owned = open_store(spec, 4, true);
  Store& store = *owned;
};

TEST_P(StoreTest, TokensGrantTheirTenantUntilRevoked) {
  const auto acme = store.add_tenant("acme", "t0");
  store.set_policy(acme, R"({"policyName":"A"})");
  store.set_provision(acme, R"({"allowedTools":["claude"]})");
  const auto token = generate_token();
  store.add_install(acme, hash_token(token), "t1", std::nullopt);

  auto grant = store.grant(hash_token(token));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->tenant, acme);
  EXPECT_EQ(grant->tenant_name, "acme");
  EXPECT_EQ(grant->policy, R"({"policyName":"A"})");
  EXPECT_EQ(grant->provision, R"({"allowedTools":["claude"]})");
  EXPECT_FALSE(store.grant(hash_token(token + "x")));

  EXPECT_TRUE(store.revoke_install(hash_token(token), "t2"));
  EXPECT_FALSE(store.revoke_install(hash_token(token), "t3"));
  EXPECT_FALSE(store.grant(hash_token(token)));
  const auto listed = store.installs(acme, 10, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].revoked_at, "t2");
}

TEST_P(StoreTest, TokensAreRevokedByIdAsListed) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  const auto id = store.add_install(acme, hash_token(token), "t1", std::nullopt);
  EXPECT_EQ(store.installs(acme, 10, std::nullopt).at(0).id, id);
  EXPECT_FALSE(store.revoke_install(std::nullopt, id + 1, "t2"));
  EXPECT_FALSE(store.revoke_install(acme + 1, id, "t2")) << "another tenant's install";
  const auto first = store.revoke_install(acme, id, "t2");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->revoked_at, "t2");
  EXPECT_FALSE(first->already);
  const auto again = store.revoke_install(std::nullopt, id, "t3");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revoked_at, "t2") << "the first revocation's time stays";
  EXPECT_TRUE(again->already);
  EXPECT_FALSE(store.grant(hash_token(token)));
}

TEST_P(StoreTest, TenantNamesAreUniqueAndPlainData) {
  const std::string hostile = "x'); DROP TABLE tenants; --";
  store.add_tenant(hostile, "t0");
  EXPECT_THROW(store.add_tenant(hostile, "t1"), StoreError);
  EXPECT_TRUE(store.find_tenant(hostile));
  EXPECT_FALSE(store.find_tenant("x"));
  EXPECT_EQ(store.tenants().size(), 1u);
}

TEST_P(StoreTest, TheDefaultPolicyIsSeparateFromTenants) {
  EXPECT_FALSE(store.policy(std::nullopt));
  store.set_policy(std::nullopt, "{\"a\":1}");
  store.set_policy(std::nullopt, "{\"a\":2}");
  EXPECT_EQ(store.policy(std::nullopt), "{\"a\":2}");
  const auto acme = store.add_tenant("acme", "t0");
  EXPECT_FALSE(store.policy(acme));
  const auto listed = store.tenants();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].has_policy);
}

TEST_P(StoreTest, ReportsAndContactsMakeTheDeviceList) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto beta = store.add_tenant("beta", "t0");
  // Byte order, whatever the database's locale: upper case before lower.
  store.record_contacts({{acme, "ann", "mac-1", "acme", "t1"},
                         {beta, "bob", "mac-2", "", "t1"},
                         {beta, "Zed", "mac-3", "", "t1"}});
  store.add_report(testing::ready(
      {acme, "device-report", "c-1", "t2", "ann", "mac-1", "0.11.6", "{\"a\":1}", 7}));
  store.add_report(
      testing::ready({acme, "alerts", "c-1", "t3", "ann", "mac-1", "", "{\"b\":2}", {}}));
  store.record_contacts({{acme, "ann", "mac-1", "acme", "t4"}});

  const auto all = store.devices(std::nullopt);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].tenant, "acme");
  EXPECT_EQ(all[0].last_contact, "t4");
  EXPECT_EQ(all[0].last_report_at, "t3");
  EXPECT_EQ(all[0].last_report_kind, "alerts");
  EXPECT_EQ(all[0].app_version, "0.11.6");  // kept from the device report
  EXPECT_EQ(all[1].user, "Zed");
  EXPECT_EQ(all[2].user, "bob");
  EXPECT_FALSE(all[2].last_report_at);
  EXPECT_EQ(store.devices(beta).size(), 2u);

  const auto reports = store.reports(acme, 10);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, "alerts");  // newest first
  EXPECT_EQ(reports[0].token_id, std::nullopt);
  EXPECT_EQ(reports[1].body, "{\"a\":1}");
  EXPECT_EQ(reports[1].token_id, 7);
  EXPECT_EQ(reports[1].tenant, "acme");
  EXPECT_EQ(store.reports(std::nullopt, 1).size(), 1u);
  EXPECT_TRUE(store.reports(beta, 10).empty());
}

TEST_P(StoreTest, AFlushOfAFleetsContactsRecordsEveryDevice) {
  // More contacts than one write transaction takes: none of them is lost
  // between the parts.
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = store.add_install(acme, hash_token(generate_token()), "t0", std::nullopt);
  std::vector<Contact> contacts;
  for (int i = 0; i < 1000; ++i)
    contacts.push_back({acme, "user" + std::to_string(i), "mac", "acme", "t1", token});
  store.record_contacts(contacts);
  const auto devices = store.devices(acme);
  ASSERT_EQ(devices.size(), 1000u);
  for (const auto& d : devices) EXPECT_EQ(d.last_contact, "t1") << d.user;
}

TEST_P(StoreTest, AReleaseRegisteredAgainReplacesItsManifest) {
  store.add_release("1.0.0", "{\"v\":1}", "t1");
  store.add_release("1.0.0", "{\"v\":2}", "t2");
  store.add_release("1.1.0", "{\"v\":3}", "t3");
  const auto rows = store.releases();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].manifest, "{\"v\":2}");
  EXPECT_EQ(rows[1].version, "1.1.0");
}

TEST_P(StoreTest, RetentionDeletesOnlyOlderReportsInBatches) {
  const auto acme = store.add_tenant("acme", "t0");
  for (int day = 1; day <= 5; ++day)
    store.add_report({acme,
                      "alerts",
                      "c",
                      "2024-01-0" + std::to_string(day) + "T00:00:00.000Z",
                      "ann",
                      "mac",
                      "",
                      "{}",
                      {}});
  EXPECT_EQ(store.delete_reports_before("2024-01-04T00:00:00.000Z", 2), 2);
  EXPECT_EQ(store.delete_reports_before("2024-01-04T00:00:00.000Z", 2), 1);
  EXPECT_EQ(store.delete_reports_before("2024-01-04T00:00:00.000Z", 2), 0);
  const auto left = store.reports(acme, 10);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1].received_at, "2024-01-04T00:00:00.000Z");
  EXPECT_NO_THROW(store.check_health());
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Admin sessions at either side of the idle limit, and one signed out.
struct SessionCase {
  const char* name;
  std::int64_t idle_for;
  bool signed_out;
  bool expired;
};
constexpr std::int64_t kIdleLimit = 1800;
constexpr SessionCase kSessionCases[] = {
    {"in use", 60, false, false},
    {"idle just under the limit", kIdleLimit - 60, false, false},
    {"idle past the limit", kIdleLimit + 60, false, true},
    {"idle for days", 3 * 24 * 3600, false, true},
    {"signed out", 60, true, true},
};

void add_sessions(Store& store, std::int64_t now) {
  const auto admin = store.add_admin("root", std::nullopt, "hash", "t0", PasswordKind::chosen);
  for (const auto& c : kSessionCases) {
    store.add_session(hash_token(c.name), admin, now - c.idle_for);
    if (c.signed_out) store.revoke_session(hash_token(c.name));
  }
}

TEST_P(StoreTest, ExpiredAdminSessionsAreDeletedAndLiveOnesKept) {
  const auto now = now_seconds();
  add_sessions(store, now);
  EXPECT_EQ(store.delete_expired_sessions(now, kIdleLimit), 3);
  EXPECT_EQ(store.delete_expired_sessions(now, kIdleLimit), 0);
  for (const auto& c : kSessionCases) {
    if (c.expired) continue;
    EXPECT_TRUE(store.session(hash_token(c.name), now, kIdleLimit)) << c.name;
  }
}

TEST_P(StoreTest, TheRetentionSweepDeletesExpiredAdminSessionsEvenWhenReportsAreKept) {
  const auto now = now_seconds();
  add_sessions(store, now);
  ServiceOptions service_options;
  service_options.session_idle_seconds = kIdleLimit;
  Services services(store, service_options);
  RetentionOptions options;
  options.days = 0;  // reports kept forever
  {
    // Its thread sweeps at start too: between the two passes, all are gone.
    ReportRetention retention(services, options);
    EXPECT_EQ(retention.run_once().reports, 0);
  }
  EXPECT_EQ(store.delete_expired_sessions(now_seconds(), kIdleLimit), 0);
  for (const auto& c : kSessionCases) {
    if (c.expired) continue;
    EXPECT_TRUE(store.session(hash_token(c.name), now_seconds(), kIdleLimit)) << c.name;
  }
}

// A one-time password is used once, by one caller even when two sign in at
// the same moment; the session it opened must choose a password, and choosing
// one ends that.
TEST_P(StoreTest, AOneTimePasswordIsUsedOnceAndItsSessionMustChooseAPassword) {
  const auto now = now_seconds();
  const auto id = store.add_admin("ann", std::nullopt, "hash", "t0", PasswordKind::one_time);
  EXPECT_EQ(store.find_admin("ann")->password_kind, PasswordKind::one_time);

  std::atomic<int> winners{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 4; ++i)
    racers.emplace_back([&] { winners += store.use_one_time_password(id) ? 1 : 0; });
  for (auto& t : racers) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_FALSE(store.use_one_time_password(id));
  EXPECT_EQ(store.find_admin("ann")->password_kind, PasswordKind::one_time_used);

  store.add_session(hash_token("first"), id, now);
  EXPECT_TRUE(store.session(hash_token("first"), now, kIdleLimit)->must_change_password);

  ASSERT_TRUE(store.set_admin_password("ann", "new hash", PasswordKind::chosen));
  EXPECT_FALSE(store.session(hash_token("first"), now, kIdleLimit)) << "sessions end";
  store.add_session(hash_token("second"), id, now);
  EXPECT_FALSE(store.session(hash_token("second"), now, kIdleLimit)->must_change_password);
  EXPECT_FALSE(store.use_one_time_password(id)) << "a chosen password is not one-time";

  // `admin passwd` without a password given prints a new one-time one.
  ASSERT_TRUE(store.set_admin_password("ann", "printed", PasswordKind::one_time));
  EXPECT_TRUE(store.use_one_time_password(id));
}

TEST_P(StoreTest, AnotherHandleSeesWritesAndTheChangeCounterMoves) {
  // The admin command line, or another server instance, writes meanwhile.
  auto other = open_again();
  const auto acme = other->add_tenant("acme", "t0");
  const auto token = generate_token();
  other->add_install(acme, hash_token(token), "t1", std::nullopt);
  EXPECT_TRUE(store.grant(hash_token(token)));

  const auto before = store.change_counter();
  other->revoke_install(hash_token(token), "t2");
  EXPECT_FALSE(store.grant(hash_token(token)));
  // PostgreSQL announces the commit asynchronously; wait for it (without a
  // deadline of our own: the test's timeout bounds it).
  while (store.change_counter() == before)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, testing::kEngines, testing::engine_name);

}  // namespace
}  // namespace orvane::server
