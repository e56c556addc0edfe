// One HTTP request in, one response out: the bytes are parsed as the network
// side parses them (same limits) and handed to the API over a database with a
// tenant, a token, a policy, provisioned settings and a release. Any crash,
// sanitizer report, unserialisable response or server error (500) is a finding.
#include <boost/beast/http.hpp>
#include <cstdint>

#include "fuzz/server/wire_request.hpp"
#include "server/src/api.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace {

using namespace orvane::server;

// The token that the seed corpus carries in X-Install-Token and /d/.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";
// Reports pile up in the database; start over now and then to keep memory flat.
constexpr int kRunsPerDatabase = 20000;

struct World {
  SqliteStore store{":memory:"};
  Api api{store, [] {
            ApiOptions options;
            options.public_url = "http://localhost:8787";
            options.allowed_origins.push_back("http://localhost:8000");
            options.token_rate.per_second = 0;  // every request reaches its handler
            return options;
          }()};

  World() {
    const auto acme = store.add_tenant("acme", "t0");
    store.add_install(acme, hash_token(kToken), "t0", std::nullopt);
    store.set_policy(acme, R"({"policyName":"Acme","allowedTools":["claude"]})");
    store.set_policy(std::nullopt, R"({"policyName":"Not enrolled"})");
    store.set_provision(acme, R"({"allowedTools":["claude"],"theme":{"dark":true}})");
    store.add_release(
        "0.12.0", R"({"version":"0.12.0","url":"https://x/a.tar.gz","signature":"c2ln"})", "t0");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = fuzzing::world_renewed_every<World>(kRunsPerDatabase);
  const auto request = fuzzing::read_request(data, size);
  if (!request) return 0;

  const auto response = world.api.handle(*request);
  fuzzing::check_response(response);
  world.api.flush_contacts();
  return 0;
}
