#include "server/src/sqlite_store.hpp"

#include <gtest/gtest.h>

#include "host/common/testing/temp_dir.hpp"

namespace orvane::server {
namespace {

using orvane::testing::TempDir;

class SqliteStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = (dir / "data/server.db").string();
  SqliteStore store{path};
};

TEST_F(SqliteStoreTest, TokensGrantTheirTenantUntilRevoked) {
  const auto acme = store.add_tenant("acme", "t0");
  store.set_policy(acme, R"({"policyName":"A"})");
  store.set_provision(acme, R"({"allowedTools":["claude"]})");
  const auto token = generate_token();
  store.add_token(acme, hash_token(token), "t1");

  auto grant = store.grant(hash_token(token));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->tenant, acme);
  EXPECT_EQ(grant->tenant_name, "acme");
  EXPECT_EQ(grant->policy, R"({"policyName":"A"})");
  EXPECT_EQ(grant->provision, R"({"allowedTools":["claude"]})");
  EXPECT_FALSE(store.grant(hash_token(token + "x")));

  EXPECT_TRUE(store.revoke_token(hash_token(token), "t2"));
  EXPECT_FALSE(store.revoke_token(hash_token(token), "t3"));
  EXPECT_FALSE(store.grant(hash_token(token)));
  ASSERT_EQ(store.tokens(acme).size(), 1u);
  EXPECT_EQ(store.tokens(acme)[0].revoked_at, "t2");
}

TEST_F(SqliteStoreTest, TokensAreStoredOnlyAsHashes) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  EXPECT_EQ(token.size(), 40u);
  EXPECT_NE(token, generate_token());
  store.add_token(acme, hash_token(token), "t1");
  const auto bytes = orvane::testing::read_file(path) + orvane::testing::read_file(path + "-wal");
  EXPECT_EQ(bytes.find(token), std::string::npos);
}

TEST_F(SqliteStoreTest, TenantNamesAreUniqueAndPlainData) {
  const std::string hostile = "x'); DROP TABLE tenants; --";
  store.add_tenant(hostile, "t0");
  EXPECT_THROW(store.add_tenant(hostile, "t1"), StoreError);
  EXPECT_TRUE(store.find_tenant(hostile));
  EXPECT_FALSE(store.find_tenant("x"));
  EXPECT_EQ(store.tenants().size(), 1u);
}

TEST_F(SqliteStoreTest, TheDefaultPolicyIsSeparateFromTenants) {
  EXPECT_FALSE(store.policy(std::nullopt));
  store.set_policy(std::nullopt, "{\"a\":1}");
  store.set_policy(std::nullopt, "{\"a\":2}");
  EXPECT_EQ(store.policy(std::nullopt), "{\"a\":2}");
  const auto acme = store.add_tenant("acme", "t0");
  EXPECT_FALSE(store.policy(acme));
}

TEST_F(SqliteStoreTest, ReportsAndContactsMakeTheDeviceList) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto beta = store.add_tenant("beta", "t0");
  store.record_contacts({{acme, "ann", "mac-1", "acme", "t1"}, {beta, "bob", "mac-2", "", "t1"}});
  store.add_report({acme, "device-report", "c-1", "t2", "ann", "mac-1", "0.11.6", "{\"a\":1}"});
  store.add_report({acme, "alerts", "c-1", "t3", "ann", "mac-1", "", "{\"b\":2}"});
  store.record_contacts({{acme, "ann", "mac-1", "acme", "t4"}});

  const auto all = store.devices(std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].tenant, "acme");
  EXPECT_EQ(all[0].last_contact, "t4");
  EXPECT_EQ(all[0].last_report_at, "t3");
  EXPECT_EQ(all[0].last_report_kind, "alerts");
  EXPECT_EQ(all[0].app_version, "0.11.6");  // kept from the device report
  EXPECT_EQ(all[1].user, "bob");
  EXPECT_FALSE(all[1].last_report_at);
  EXPECT_EQ(store.devices(beta).size(), 1u);

  const auto reports = store.reports(acme, 10);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, "alerts");  // newest first
  EXPECT_EQ(reports[1].body, "{\"a\":1}");
  EXPECT_TRUE(store.reports(beta, 10).empty());
}

TEST_F(SqliteStoreTest, ASecondConnectionSeesWritesAtOnce) {
  // The admin command line writes while the server runs.
  SqliteStore admin(path);
  const auto acme = admin.add_tenant("acme", "t0");
  const auto token = generate_token();
  admin.add_token(acme, hash_token(token), "t1");
  EXPECT_TRUE(store.grant(hash_token(token)));
  admin.revoke_token(hash_token(token), "t2");
  EXPECT_FALSE(store.grant(hash_token(token)));
}

TEST_F(SqliteStoreTest, AReleaseRegisteredAgainReplacesItsManifest) {
  store.add_release("1.0.0", "{\"v\":1}", "t1");
  store.add_release("1.0.0", "{\"v\":2}", "t2");
  const auto rows = store.releases();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].manifest, "{\"v\":2}");
}

}  // namespace
}  // namespace orvane::server
