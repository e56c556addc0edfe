#include "server/src/store/sqlite/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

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
  store.add_report({acme, "device-report", "c-1", "t2", "ann", "mac-1", "0.11.6", "{\"a\":1}", {}});
  store.add_report({acme, "alerts", "c-1", "t3", "ann", "mac-1", "", "{\"b\":2}", {}});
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

TEST_F(SqliteStoreTest, TokensAreRevokedByIdAsListed) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  const auto id = store.add_token(acme, hash_token(token), "t1");
  EXPECT_EQ(store.tokens(acme).at(0).id, id);
  EXPECT_FALSE(store.revoke_token_id(id + 1, "t2"));
  EXPECT_TRUE(store.revoke_token_id(id, "t2"));
  EXPECT_FALSE(store.revoke_token_id(id, "t3"));
  EXPECT_FALSE(store.grant(hash_token(token)));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(SqliteStoreTest, OnlyTheOwnerReadsTheDatabase) {
  store.add_tenant("acme", "t0");  // the write-ahead log and its index exist now
  EXPECT_EQ(mode_of((dir / "data").string()), 0700u);
  for (const auto* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
}

TEST(SqliteStoreFiles, AnExistingDatabaseReadableByOthersIsNarrowed) {
  TempDir dir;
  const auto path = (dir / "old.db").string();
  { SqliteStore first(path); }
  ::chmod(path.c_str(), 0644);
  SqliteStore again(path);
  EXPECT_EQ(mode_of(path), 0600u);
}

// A database written before report bodies lost their install token.
TEST(SqliteStoreMigration, OldReportBodiesLoseTheirTokenAndNameItById) {
  TempDir dir;
  const auto path = (dir / "old.db").string();
  const auto token = generate_token();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string hex_hash = [&] {
      std::string out;
      for (auto b : hash_token(token)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        out += h;
      }
      return out;
    }();
    const std::string sql =
        "CREATE TABLE tenants (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created_at TEXT "
        "NOT NULL, policy TEXT, provision TEXT);"
        "CREATE TABLE install_tokens (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, "
        "token_hash BLOB NOT NULL UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT);"
        "CREATE TABLE reports (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, kind TEXT NOT "
        "NULL, client_id TEXT NOT NULL, received_at TEXT NOT NULL, user TEXT NOT NULL, device TEXT "
        "NOT NULL, body TEXT NOT NULL);"
        "INSERT INTO tenants VALUES (1, 'acme', 't0', NULL, NULL);"
        "INSERT INTO install_tokens VALUES (7, 1, x'" +
        hex_hash +
        "', 't0', NULL);"
        "INSERT INTO reports VALUES (1, 1, 'alerts', 'c', 't1', 'ann', 'mac', "
        "'{\"user\":\"ann\",\"installToken\":\"" +
        token +
        "\"}');"
        "INSERT INTO reports VALUES (2, 1, 'alerts', 'c', 't2', 'ann', 'mac', "
        "'{\"installToken\":\"not-a-known-token\",\"n\":[1,2]}');"
        "INSERT INTO reports VALUES (3, 1, 'alerts', 'c', 't3', 'ann', 'mac', '{\"n\":3}');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  SqliteStore store(path);
  const auto reports = store.reports(std::nullopt, 10);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(reports[2].body), nlohmann::json({{"user", "ann"}}));
  EXPECT_EQ(reports[2].token_id, 7);
  EXPECT_EQ(nlohmann::json::parse(reports[1].body), nlohmann::json({{"n", {1, 2}}}));
  EXPECT_EQ(reports[1].token_id, std::nullopt);
  EXPECT_EQ(reports[0].body, R"({"n":3})");
  // Reopening leaves the migrated database as it is.
  SqliteStore again(path);
  EXPECT_EQ(again.reports(std::nullopt, 10).at(2).token_id, 7);
}

}  // namespace
}  // namespace orvane::server
