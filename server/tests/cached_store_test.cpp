/*
 * Checks when a store with a cache in front of its database shows a changed grant or policy: at
 * once for writes made through it, and within its staleness for writes made through a second
 * connection. The fixture opens both connections on one database, and each test puts its own cache
 * over the first, with a staleness chosen for what it shows.
 */
#include "server/src/store/cached_store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/testing/temp_dir.hpp"
#include "server/tests/test_engines.hpp"

namespace orvane::server {
namespace {

using namespace std::chrono_literals;

// On each engine; the other processes' writes are noticed through its change counter.
class CachedStoreTest : public ::testing::TestWithParam<testing::Engine> {
 protected:
  orvane::testing::TempDir dir;
  DatabaseSpec spec = testing::database_for(GetParam(), dir);
  std::unique_ptr<Store> owned_database = open_store(spec, 4, true);
  // Another connection, as the command line has.
  std::unique_ptr<Store> owned_admin = open_store(spec, 2, false);
  // References to what the pointers above own; they must be declared after them, as members are
  // initialised in order.
  Store& database = *owned_database;
  Store& admin = *owned_admin;
};

TEST_P(CachedStoreTest, OwnWritesApplyAtOnce) {
  // An hour never runs out during the test, so a fresh answer can't come from the staleness
  // passing; the write itself has to replace what was cached.
  CachedStore store(database, 1h);
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  EXPECT_FALSE(store.grant(hash_token(token)));  // cached as unknown
  store.add_install(acme, hash_token(token), "t1", std::nullopt);
  ASSERT_TRUE(store.grant(hash_token(token)));
  EXPECT_FALSE(store.grant(hash_token(token))->policy);
  store.set_policy(acme, "{\"a\":1}");
  EXPECT_EQ(store.grant(hash_token(token))->policy, "{\"a\":1}");
  store.set_policy(std::nullopt, "{\"d\":1}");
  EXPECT_EQ(store.policy(std::nullopt), "{\"d\":1}");
  store.revoke_install(hash_token(token), "t2");
  EXPECT_FALSE(store.grant(hash_token(token)));
}

TEST_P(CachedStoreTest, OtherProcessesWritesApplyWithinTheStaleness) {
  CachedStore store(database, 100ms);
  const auto acme = admin.add_tenant("acme", "t0");
  const auto token = generate_token();
  admin.add_install(acme, hash_token(token), "t1", std::nullopt);
  std::this_thread::sleep_for(150ms);
  // These two reads happen before the changes below, so the store has already answered with a
  // valid token and no default policy. The 150 ms wait after the changes is longer than the
  // staleness of 100 ms, so both old answers must be gone by then.
  ASSERT_TRUE(store.grant(hash_token(token)));
  EXPECT_FALSE(store.policy(std::nullopt));

  admin.revoke_install(hash_token(token), "t2");
  admin.set_policy(std::nullopt, "{\"d\":2}");
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(store.grant(hash_token(token)));
  EXPECT_EQ(store.policy(std::nullopt), "{\"d\":2}");
}

TEST_P(CachedStoreTest, ReportsAndContactsDoNotInvalidate) {
  CachedStore store(database, 0ms);
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  store.add_install(acme, hash_token(token), "t1", std::nullopt);
  ASSERT_TRUE(store.grant(hash_token(token)));
  store.add_report({acme, "alerts", "c", "t2", "u", "d", "", "{}", {}});
  store.record_contacts({{acme, "u", "d", "", "t3"}});
  EXPECT_TRUE(store.grant(hash_token(token)));
  EXPECT_EQ(store.reports(acme, 5).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, CachedStoreTest, testing::kEngines, testing::engine_name);

}  // namespace
}  // namespace orvane::server
