// The device-facing API end to end over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "server/src/http_server.hpp"
#include "server/src/json_input.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/tests/http_client.hpp"
#include "server/tests/test_engines.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;
using testing::HttpClient;

// Runs on each storage engine.
class HttpApiTest : public ::testing::TestWithParam<testing::Engine> {
 protected:
  // Sets up two tenants that differ on purpose: acme has a policy and provisioned settings, beta
  // has neither. The policy stored without a tenant is what devices that aren't enrolled get. The
  // server starts last, when the data and the public address are in place.
  HttpApiTest() {
    acme = store.add_tenant("acme", "t0");
    beta = store.add_tenant("beta", "t0");
    store.set_policy(acme, R"({"policyName":"Acme","allowedTools":["claude"]})");
    store.set_policy(std::nullopt, R"({"policyName":"Not enrolled"})");
    // Goes straight into the store, past validate_provision, which would refuse "tenant". This
    // lets the provision test show that the server's own value replaces a stored one.
    store.set_provision(acme, R"({"allowedTools":["claude"],"tenant":"ignored"})");
    acme_token = generate_token();
    beta_token = generate_token();
    // The store gets the hash alone; the token itself stays in the fixture for the requests.
    store.add_install(acme, hash_token(acme_token), "t1", std::nullopt);
    store.add_install(beta, hash_token(beta_token), "t1", std::nullopt);
    api.set_public_url("http://localhost:8787");
    server.start();
  }

  // Reports of all tenants, newest first, up to 100.
  std::vector<StoredReport> all_reports() { return store.reports(std::nullopt, 100); }

  // Each member here uses the ones before it: the store needs the directory, the api the store,
  // and the server the api. Destruction runs in reverse, so the server ends before anything it
  // uses does.
  orvane::testing::TempDir dir;
  std::unique_ptr<Store> owned = open_store(testing::database_for(GetParam(), dir), 4, false);
  Store& store = *owned;
  // The preview page's origin as `serve --preview-origin` adds it.
  Api api{store, ApiOptions{"", {"orvane://localhost", "http://localhost:8000"}, {}}};
  HttpServer server{api, ListenOptions{"127.0.0.1", 0, 2}};
  TenantId acme = 0, beta = 0;
  std::string acme_token, beta_token;
};

TEST_P(HttpApiTest, PolicyFollowsTheToken) {
  HttpClient client(server.port());
  auto res = client.get("/api/policy?tenant=beta&user=ann&device=mac%201",
                        {{"X-Install-Token", acme_token}});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "application/json");
  // The token decides the tenant, whatever the query claims.
  EXPECT_EQ(json::parse(res.body())["policyName"], "Acme");

  res = client.get("/api/policy?user=bob&device=b", {{"X-Install-Token", beta_token}});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "{}");  // a tenant without a policy: the page's defaults

  // An empty token header means a device that isn't enrolled yet, not a wrong token, so the answer
  // is the default policy rather than a 401. The tenant in the query has no say here either.
  res = client.get("/api/policy?tenant=unprovisioned&user=(browser)&device=web",
                   {{"X-Install-Token", ""}});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(json::parse(res.body())["policyName"], "Not enrolled");

  // Contacts are held back until a flush, so without this call the devices might not be in the
  // store yet. Three requests succeeded but two devices are expected, because the one without a
  // token belongs to no tenant.
  api.flush_contacts();
  const auto devices = store.devices(std::nullopt);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].tenant, "acme");
  EXPECT_EQ(devices[0].user, "ann");
  EXPECT_EQ(devices[0].device, "mac 1");
  EXPECT_TRUE(devices[0].last_contact);
  EXPECT_EQ(devices[1].tenant, "beta");
}

TEST_P(HttpApiTest, UnknownAndRevokedTokensGetA401WithoutBody) {
  HttpClient client(server.port());
  // The second token is a real one with a character added, so a match on the beginning of a token
  // would show up here.
  for (const std::string& token :
       std::vector<std::string>{std::string("nope"), acme_token + "0", std::string("' OR '1'='1"),
                                std::string("../../etc/passwd")}) {
    auto res = client.get("/api/policy?user=a&device=b", {{"X-Install-Token", token}});
    EXPECT_EQ(res.result_int(), 401) << token;
    EXPECT_TRUE(res.body().empty());
  }
  store.revoke_install(hash_token(acme_token), "t2");
  EXPECT_EQ(client.get("/api/policy", {{"X-Install-Token", acme_token}}).result_int(), 401);
  api.flush_contacts();
  // Refused requests must not leave a contact behind, even for the token that was valid until it
  // was revoked.
  EXPECT_TRUE(store.devices(std::nullopt).empty());
}

TEST_P(HttpApiTest, ProvisionDocumentForAValidTokenOnly) {
  HttpClient client(server.port());
  auto res = client.get("/d/" + acme_token);
  ASSERT_EQ(res.result_int(), 200);
  const auto doc = json::parse(res.body());
  // The answer is the stored settings with three members filled in by the server: the stored
  // "tenant":"ignored" has become "acme", and the address is the one given to set_public_url.
  // Comparing parsed documents leaves the order of members out of it.
  EXPECT_EQ(doc, json::parse(R"({"allowedTools":["claude"],"tenant":"acme",
    "serverUrl":"http://localhost:8787","installToken":")" +
                             acme_token + "\"}"));

  // Hostile or malformed tokens are plain data: unknown, 404.
  for (const std::string& target : std::vector<std::string>{
           "/d/nope", "/d/", "/d/%2F..%2Fserver.db", "/d/a%20b%3Fc",
           "/d/%27%3B%20DROP%20TABLE%20install_tokens%3B--", "/d/%zz", "/d/" + acme_token + "/x"}) {
    // The targets cover an empty token, encoded slashes and dots, SQL text, a malformed escape
    // (%zz) and a valid token followed by another segment. All get the same 404.
    EXPECT_EQ(client.get(target).result_int(), 404) << target;
  }
  // Both tenants and the install are still there, so the SQL text in the paths was not executed.
  EXPECT_EQ(store.tenants().size(), 2u);
  EXPECT_TRUE(store.grant(hash_token(acme_token)));
}

TEST_P(HttpApiTest, ProvisionTokenIsOnePercentEncodedSegment) {
  const std::string odd = "a/b?c d";
  store.add_install(acme, hash_token(odd), "t1", std::nullopt);
  HttpClient client(server.port());
  // The path has to be split before it is decoded: decoded first, the slash would start another
  // segment and the question mark a query, and the token would come out as "a".
  auto res = client.get("/d/a%2Fb%3Fc%20d");
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(json::parse(res.body())["installToken"], odd);
}

TEST_P(HttpApiTest, ReportsAreStoredUnderTheTokensTenant) {
  HttpClient client(server.port());
  const struct {
    std::string path, kind;
  } kinds[] = {{"/api/device-report", "device-report"},
               {"/api/alerts", "alerts"},
               {"/api/prompt-event", "prompt-event"}};
  for (const auto& k : kinds) {
    auto res =
        client.send(http::verb::post, k.path,
                    {{"X-Install-Token", beta_token},
                     {"X-Client-Id", "c-1f"},
                     {"Content-Type", "application/json"}},
                    R"({"user":"bob","device":"mac","tenant":"acme","appVersion":"0.11.6"})");
    EXPECT_EQ(res.result_int(), 204) << k.path;
    EXPECT_TRUE(res.body().empty());
  }
  const auto reports = all_reports();
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Reports come newest first and were sent in the order of kinds, so the indexes run against
    // each other: kinds[0] is reports[2].
    EXPECT_EQ(reports[2 - i].kind, kinds[i].kind);
    EXPECT_EQ(reports[i].tenant, "beta");  // the body's "tenant" claims nothing
    EXPECT_EQ(reports[i].client_id, "c-1f");
    EXPECT_FALSE(reports[i].received_at.empty());
  }
  // No flush_contacts before this read: a stored report is enough to make its device known. Three
  // reports from the same user and device still make one device, which takes its version from the
  // body's appVersion.
  const auto devices = store.devices(beta);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].app_version, "0.11.6");
}

TEST_P(HttpApiTest, ReportsWithoutAValidTokenOrObjectAreRefused) {
  HttpClient client(server.port());
  // The rows with status 401 carry a valid body and those with 400 a valid token, so each row has
  // one reason to be refused. An empty token is refused here, although it is accepted when
  // fetching a policy.
  const struct {
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
  } cases[] = {
      {{}, "{}", 401},
      {{{"X-Install-Token", ""}}, "{}", 401},
      {{{"X-Install-Token", "unknown"}}, "{}", 401},
      {{{"X-Install-Token", "x'); DELETE FROM reports; --"}}, "{}", 401},
      {{{"X-Install-Token", acme_token}}, "[1,2]", 400},
      {{{"X-Install-Token", acme_token}}, "not json", 400},
      {{{"X-Install-Token", acme_token}}, "", 400},
  };
  for (const auto& c : cases) {
    auto res = client.send(http::verb::post, "/api/alerts", c.headers, c.body);
    EXPECT_EQ(res.result_int(), c.status) << c.body;
  }
  EXPECT_TRUE(all_reports().empty());
}

TEST_P(HttpApiTest, OversizedBodiesAreRefused) {
  HttpClient client(server.port());
  // The text around the filler is 8 bytes long, so this body is 8 bytes over the cap.
  const std::string big = "{\"x\":\"" + std::string(kMaxBodyBytes, 'a') + "\"}";
  auto res =
      client.send(http::verb::post, "/api/device-report", {{"X-Install-Token", acme_token}}, big);
  EXPECT_EQ(res.result_int(), 413);
  EXPECT_TRUE(all_reports().empty());
  // A body just under the cap is read, and refused by the document's own
  // limits, which name the member.
  HttpClient again(server.port());
  // With 16 bytes less filler and the same 8 bytes around it, this body is 8 bytes under the cap.
  // It uses a connection of its own, so it doesn't depend on what became of the first one after
  // the 413.
  const std::string fits = "{\"x\":\"" + std::string(kMaxBodyBytes - 16, 'a') + "\"}";
  auto read =
      again.send(http::verb::post, "/api/device-report", {{"X-Install-Token", acme_token}}, fits);
  EXPECT_EQ(read.result_int(), 422);
  EXPECT_EQ(read.body(), R"({"error":"x: longer than 256 bytes"})");
  EXPECT_TRUE(all_reports().empty());
}

TEST_P(HttpApiTest, CorsOpensThePagesOriginsOnly) {
  HttpClient client(server.port());
  for (const std::string origin : {"orvane://localhost", "http://localhost:8000"}) {
    auto res = client.send(
        http::verb::options, "/api/alerts",
        {{"Origin", origin},
         {"Access-Control-Request-Method", "POST"},
         {"Access-Control-Request-Headers", "content-type,x-client-id,x-install-token"}});
    EXPECT_EQ(res.result_int(), 204) << origin;
    EXPECT_EQ(res[http::field::access_control_allow_origin], origin);
    EXPECT_NE(res[http::field::access_control_allow_headers].find("X-Install-Token"),
              std::string::npos);
    EXPECT_NE(res[http::field::access_control_allow_methods].find("POST"), std::string::npos);
  }
  // The header is spelt with capitals here and in lower case above, and both pass: header names
  // are compared without regard to case, unlike the methods below.
  auto policy_preflight = client.send(http::verb::options, "/api/policy",
                                      {{"Origin", "orvane://localhost"},
                                       {"Access-Control-Request-Method", "GET"},
                                       {"Access-Control-Request-Headers", "X-Install-Token"}});
  EXPECT_EQ(policy_preflight.result_int(), 204);

  // Each row departs from a request that would be allowed in one respect: the origin, the method
  // or the requested headers. The literal "null" is what browsers send for a page with an opaque
  // origin, and it must not match.
  const struct {
    std::string path, origin, method, headers;
  } refused[] = {
      {"/api/alerts", "https://evil.example", "POST", "content-type"},
      {"/api/alerts", "null", "POST", "content-type"},
      {"/api/alerts", "orvane://localhost", "DELETE", ""},
      {"/api/alerts", "orvane://localhost", "POST", "content-type,authorization"},
      {"/api/policy", "orvane://localhost", "POST", ""},
      // Methods compare whole and case-sensitively, never as substrings.
      {"/api/alerts", "orvane://localhost", "OS", ""},
      {"/api/alerts", "orvane://localhost", "POS", ""},
      {"/api/alerts", "orvane://localhost", "post", ""},
      {"/api/policy", "orvane://localhost", "GE", ""},
      {"/api/alerts", "orvane://localhost", "", ""},
  };
  for (const auto& r : refused) {
    auto res = client.send(http::verb::options, r.path,
                           {{"Origin", r.origin},
                            {"Access-Control-Request-Method", r.method},
                            {"Access-Control-Request-Headers", r.headers}});
    EXPECT_EQ(res.result_int(), 403) << r.origin << " " << r.method << " " << r.headers;
    // A refusal must not name an allowed origin, as that header is what tells a browser that the
    // page may go on.
    EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u);
  }

  // Ordinary requests follow the same list as preflights: a listed origin is echoed in the answer,
  // while any other gets an answer without the header, so a browser keeps it from the page.
  auto res = client.get("/api/policy", {{"Origin", "orvane://localhost"}});
  EXPECT_EQ(res[http::field::access_control_allow_origin], "orvane://localhost");
  res = client.get("/api/policy", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u);
  // This path isn't opened to pages at all, so even a listed origin gets no header.
  res = client.send(http::verb::options, "/api/update",
                    {{"Origin", "orvane://localhost"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u);
}

TEST_P(HttpApiTest, UpdateServesTheNewestRegisteredRelease) {
  HttpClient client(server.port());
  // Nothing is registered yet, which is an answer without content and not an error.
  auto res = client.get("/api/update");
  EXPECT_EQ(res.result_int(), 204);
  store.add_release("0.12.0", R"({"version":"0.12.0"})", "t1");
  store.add_release("0.11.7", R"({"version":"0.11.7"})", "t2");  // registered later, older
  // Registered last, but a release candidate comes before its release in version order, so 0.12.0
  // remains the newest. Neither the time nor the order of registration decides.
  store.add_release("0.12.0-rc.1", R"({"version":"0.12.0-rc.1"})", "t3");
  res = client.get("/api/update");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), R"({"version":"0.12.0"})");
}

// An unknown path gives 404 and a known path with the wrong method gives 405. Paths match whole,
// so "/api/policyx" is unknown, and DELETE on "/d/x" is a 405 without regard to the token.
TEST_P(HttpApiTest, OtherPathsAndMethods) {
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/").result_int(), 404);
  EXPECT_EQ(client.get("/api/policyx").result_int(), 404);
  EXPECT_EQ(client.get("/ws").result_int(), 404);
  EXPECT_EQ(client.get("/api/alerts").result_int(), 405);
  EXPECT_EQ(client.send(http::verb::post, "/api/policy", {}, "{}").result_int(), 405);
  EXPECT_EQ(client.send(http::verb::delete_, "/d/x").result_int(), 405);
}

// Builds a document of exactly `depth` levels, the object being the first: nested(3) is
// {"a":[[]]}. The depth must be at least 1, since depth - 1 is unsigned and would wrap around at
// 0.
std::string nested(std::size_t depth) {
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_P(HttpApiTest, DeepOrNonStrictJsonIsRefusedAndServingGoesOn) {
  // The row with the NUL gives its length, 18, as otherwise the string would end at the NUL: 14
  // bytes of valid object, the NUL and three braces. A parser that stopped at the NUL would accept
  // it.
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"100000 levels (crashed the serialiser)", nested(100000), 400},
      {"one level too deep", nested(kMaxJsonDepth + 1), 400},
      {"as deep as allowed", nested(kMaxJsonDepth), 204},
      {"a byte-order mark", "\xEF\xBB\xBF{\"user\":\"ann\"}", 400},
      {"text after a NUL byte", std::string("{\"user\":\"ann\"}\0{{{", 18), 400},
      {"brackets inside strings count for nothing", "{\"a\":\"" + std::string(250, '[') + "\"}",
       204},
  };
  for (const auto& c : cases) {
    // A new connection for each case, so one that the server closes can't spoil the next.
    HttpClient client(server.port());
    auto res =
        client.send(http::verb::post, "/api/alerts", {{"X-Install-Token", acme_token}}, c.body);
    EXPECT_EQ(res.result_int(), c.status) << c.name;
  }
  HttpClient after(server.port());
  EXPECT_EQ(after.get("/api/policy", {{"X-Install-Token", acme_token}}).result_int(), 200);
  // Two of the rows expect 204, and these are the two reports stored; the refused bodies left
  // nothing.
  EXPECT_EQ(all_reports().size(), 2u);
}

TEST_P(HttpApiTest, StoredReportsKeepATokenIdNeverTheToken) {
  HttpClient client(server.port());
  // The device puts its token into the body as well, which is the way it could end up in a stored
  // report.
  const json body = {{"user", "ann"}, {"device", "mac"}, {"installToken", acme_token}};
  ASSERT_EQ(client
                .send(http::verb::post, "/api/device-report", {{"X-Install-Token", acme_token}},
                      body.dump())
                .result_int(),
            204);
  const auto reports = all_reports();
  ASSERT_EQ(reports.size(), 1u);
  // The token's member is taken out of the body before it is stored and the other members stay.
  EXPECT_EQ(json::parse(reports[0].body), (json{{"user", "ann"}, {"device", "mac"}}));
  ASSERT_TRUE(reports[0].token_id);
  // What links a report to its install is the id from the list of installs, from which the token
  // can't be had.
  EXPECT_EQ(*reports[0].token_id, store.installs(acme, 10, std::nullopt).at(0).id);
  // Nowhere in the database files either.
  for (const auto* suffix : {"", "-wal"}) {
    // SQLite in write-ahead mode keeps recent changes in the "-wal" file until a checkpoint, so
    // searching the main file alone could miss a token just written.
    std::ifstream in((dir / "server.db").string() + suffix, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.find(acme_token), std::string::npos) << suffix;
  }
}

TEST_P(HttpApiTest, DeviceFieldsLongerThan256BytesAreRefused) {
  // One string exactly at the cap and one a byte over it, so the rows below test both sides of the
  // limit.
  const std::string fits(kMaxFieldBytes, 'x'), too_long(kMaxFieldBytes + 1, 'x');
  const auto report = [](const std::string& user, const std::string& device,
                         const std::string& version) {
    return json{{"user", user}, {"device", device}, {"appVersion", version}}.dump();
  };
  const struct {
    const char* name;
    http::verb method;
    std::string target, client_id, body;
    int status;
  } cases[] = {
      {"policy user", http::verb::get, "/api/policy?user=" + too_long + "&device=d", "", "", 400},
      {"policy device", http::verb::get, "/api/policy?user=u&device=" + too_long, "", "", 400},
      {"policy tenant", http::verb::get, "/api/policy?tenant=" + too_long, "", "", 400},
      {"policy at the cap", http::verb::get, "/api/policy?user=" + fits + "&device=" + fits, "", "",
       200},
      {"report user", http::verb::post, "/api/alerts", "c", report(too_long, "d", "1"), 400},
      {"report device", http::verb::post, "/api/alerts", "c", report("u", too_long, "1"), 400},
      {"report version", http::verb::post, "/api/alerts", "c", report("u", "d", too_long), 400},
      {"client id", http::verb::post, "/api/alerts", too_long, report("u", "d", "1"), 400},
      {"report at the cap", http::verb::post, "/api/alerts", fits, report(fits, fits, fits), 204},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    std::map<std::string, std::string> headers{{"X-Install-Token", acme_token}};
    // The rows for the policy leave the client id empty, and then the header isn't sent at all.
    if (!c.client_id.empty()) headers["X-Client-Id"] = c.client_id;
    EXPECT_EQ(client.send(c.method, c.target, headers, c.body).result_int(), c.status) << c.name;
  }
  api.flush_contacts();
  for (const auto& d : store.devices(std::nullopt)) {
    EXPECT_LE(d.user.size(), kMaxFieldBytes);
    EXPECT_LE(d.device.size(), kMaxFieldBytes);
  }
  // Two requests were accepted, the policy and the report at the cap, but both name the same user
  // and device under the same tenant, so they make one device. Only the second is a report.
  EXPECT_EQ(store.devices(std::nullopt).size(), 1u);
  EXPECT_EQ(all_reports().size(), 1u);
}

// Needs no token, so a monitor can ask without an account.
TEST_P(HttpApiTest, HealthAnswersWhileTheDatabaseDoes) {
  HttpClient client(server.port());
  auto res = client.get("/healthz");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(json::parse(res.body()), json({{"status", "ok"}}));
  EXPECT_EQ(client.send(http::verb::post, "/healthz", {}, "{}").result_int(), 405);
}

TEST_P(HttpApiTest, DeviceFieldsThatAreNotPlainTextAreRefused) {
  HttpClient client(server.port());
  // The escapes themselves are well formed; it is the decoded bytes that are refused. %00 gives a
  // NUL, and neither %ff%fe nor a %80 by itself is valid UTF-8.
  const std::pair<const char*, std::string> cases[] = {
      {"NUL in the user", "/api/policy?user=a%00b&device=d"},
      {"invalid UTF-8 in the device", "/api/policy?user=a&device=%ff%fe"},
      {"a lone continuation byte", "/api/policy?user=%80&device=d"},
  };
  for (const auto& [name, target] : cases)
    EXPECT_EQ(client.get(target, {{"X-Install-Token", acme_token}}).result_int(), 400) << name;
  // The raw string sends the NUL as a JSON escape, so the body holds no NUL byte and the check has
  // to look at the parsed value.
  const auto posted =
      client.send(http::verb::post, "/api/alerts", {{"X-Install-Token", acme_token}},
                  R"({"user":"a\u0000b","device":"d"})");
  EXPECT_EQ(posted.result_int(), 400);
  // Text in any script is fine.
  EXPECT_EQ(
      client.get("/api/policy?user=%C3%A5sa&device=%E6%9C%BA", {{"X-Install-Token", acme_token}})
          .result_int(),
      200);
  api.flush_contacts();
  // The stored name is the decoded UTF-8, not the escaped form from the query.
  EXPECT_EQ(store.devices(acme).at(0).user, "\xc3\xa5sa");
  EXPECT_TRUE(all_reports().empty());
}

// Runs each TEST_P above once for each engine and puts the engine's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, HttpApiTest, testing::kEngines, testing::engine_name);

TEST(HttpApiRateLimit, EachTokenHasItsOwnBurstThen429) {
  orvane::testing::TempDir dir;
  SqliteStore store{(dir / "server.db").string()};
  const auto acme = store.add_tenant("acme", "t0");
  const auto first = generate_token(), second = generate_token();
  store.add_install(acme, hash_token(first), "t0", std::nullopt);
  store.add_install(acme, hash_token(second), "t0", std::nullopt);
  // Practically no refill within the test: the burst is all there is.
  Api api{store, ApiOptions{"", {"orvane://localhost"}, RateLimit{0.001, 3}}};
  HttpServer server{api, ListenOptions{"127.0.0.1", 0, 1}};
  server.start();
  HttpClient client(server.port());
  // Uses up the burst of 3. At 0.001 tokens a second the next one would take about 1000 seconds to
  // come back.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.get("/api/policy", {{"X-Install-Token", first}}).result_int(), 200) << i;
  // A different path with the same token draws on the same allowance. The refusal still carries
  // the origin header, without which a browser would hide the status and Retry-After from the
  // page.
  auto refused = client.send(http::verb::post, "/api/alerts",
                             {{"X-Install-Token", first}, {"Origin", "orvane://localhost"}}, "{}");
  EXPECT_EQ(refused.result_int(), 429);
  EXPECT_FALSE(refused[http::field::retry_after].empty());
  EXPECT_EQ(refused[http::field::access_control_allow_origin], "orvane://localhost");
  // The token counts here too, although it comes in the path and not in a header.
  EXPECT_EQ(client.get("/d/" + first).result_int(), 429);
  EXPECT_EQ(client.get("/api/policy", {{"X-Install-Token", second}}).result_int(), 200);
  // Devices not enrolled yet carry no token and are not counted against one.
  EXPECT_EQ(client.get("/api/policy", {{"X-Install-Token", ""}}).result_int(), 200);
  // The report that got the 429 was not stored.
  EXPECT_TRUE(store.reports(std::nullopt, 10).empty());
}

}  // namespace
}  // namespace orvane::server
