// One request to the administrator's portal, signed in: the bytes are parsed as
// the network side parses them, then carry a live session's cookie, its CSRF
// token and the server's own origin, so that every request reaches its handler
// (filters, sorting, cursors, policy documents, install and version ids) over a
// database with two tenants, devices, alerts and policy versions. Any crash,
// sanitizer report, unserialisable response or server error (500) is a finding.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "fuzz/server/wire_request.hpp"
#include "server/src/admin/credentials.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/api.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace {

using namespace orvane::server;
using nlohmann::json;

constexpr const char* kPublicUrl = "http://localhost:8787";
// The session every request signs in with (64 characters, as the portal makes them).
constexpr const char* kSession = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Policy versions and installs pile up; start over now and then.
constexpr int kRunsPerDatabase = 5000;

struct World {
  orvane::testing::TempDir dir;
  std::string path = (dir / "server.db").string();
  SqliteStore store{path};
  Api api{store,
          [] {
            ApiOptions options;
            options.public_url = kPublicUrl;
            options.token_rate.per_second = 0;
            return options;
          }(),
          PortalOptions{}};

  World() {
    const auto acme = store.add_tenant("acme", "2026-12-01T00:00:00.000Z");
    store.add_tenant("globex", "2026-12-01T00:00:00.000Z");
    // Two saved versions, so that reading and rolling back a version find one.
    store.save_policy(acme, R"({"policyName":"Acme","threatPolicy":{"15":"block"}})", std::nullopt,
                      "root", "2026-12-01T00:00:00.000Z", 1);
    store.save_policy(acme, R"({"policyName":"Acme 2","contentPolicy":{"drugs":"notify"}})",
                      std::nullopt, "root", "2026-12-01T00:00:01.000Z", 2);
    const auto root = store.add_admin("root", std::nullopt, "unused", "2026-12-01T00:00:00.000Z",
                                      PasswordKind::chosen);
    // Started on the portal's own clock, which is the one that judges it.
    store.add_session(hash_token(kSession), root, api.portal()->now_seconds());
    for (const char* user : {"ann", "bob"}) {
      auto post = [&](const std::string& kind, json body, const std::string& at) {
        body["user"] = user;
        body["device"] = std::string(user) + "-mac";
        Report report{acme,     kind,        std::string("c-") + user,
                      at,       user,        std::string(user) + "-mac",
                      "0.11.6", body.dump(), std::nullopt,
                      "notify"};
        report.found = extract_report(kind, body);
        store.add_report(report);
      };
      post("device-report",
           {{"os", "macos"},
            {"osVersion", "15.1"},
            {"tools", {"Cursor"}},
            {"browsers", {{{"browser", "Chrome"}, {"extensions", json::array()}}}}},
           "2026-12-01T10:00:00.000Z");
      post("device-report", {{"patches", {{"upToDate", false}, {"count", 2}}}},
           "2026-12-01T10:00:01.000Z");
      post("alerts",
           {{"threatId", 15},
            {"category", "Information & Privacy"},
            {"riskLevel", "High"},
            {"stage", "prompt"},
            {"tool", "claude"}},
           "2026-12-01T10:00:02.000Z");
      post("prompt-event", {{"outcome", "blocked"}, {"findings", 1}}, "2026-12-01T10:00:03.000Z");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = fuzzing::world_renewed_every<World>(kRunsPerDatabase);
  auto parsed = fuzzing::read_request(data, size);
  if (!parsed) return 0;
  auto& request = *parsed;
  // Signing in hashes a password (slow by design) and signing out ends the
  // session the other requests need: both stay out.
  if (parse_target(std::string_view(request.target().data(), request.target().size())).path ==
          "/admin/api/session" &&
      request.method() != http::verb::get)
    return 0;
  request.set(http::field::cookie, std::string(kSessionCookie) + "=" + kSession);
  request.set("X-CSRF-Token", csrf_token(kSession));
  request.set(http::field::origin, kPublicUrl);
  request.set(http::field::host, "localhost:8787");

  const auto response = world.api.handle(request, "127.0.0.1");
  fuzzing::check_response(response);
  return 0;
}
