#include "common/http_get.hpp"

#include <gtest/gtest.h>

#include "common/testing/http_server.hpp"

namespace orvane {
namespace {

using testing::HttpServer;

TEST(HttpGet, RedirectsAreFollowedOnlyWhenAsked) {
  HttpServer elsewhere;
  elsewhere.set("/moved", {200, "arrived"});
  HttpServer server;
  server.set("/start", {302, "see there", "text/plain", {{"Location", elsewhere.url("/moved")}}});
  const HttpGet request{
      .url = server.url("/start"), .headers = {"X-Install-Token: secret"}, .max_body_bytes = 1024};

  const HttpResponse kept = http_get(request);
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.body, "see there");
  EXPECT_TRUE(elsewhere.seen().empty());

  HttpGet following = request;
  following.follow_redirects = true;
  const HttpResponse followed = http_get(following);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  ASSERT_EQ(elsewhere.seen().size(), 1u);
  // Custom headers go along to wherever a redirect leads: a request that
  // carries a token must leave follow_redirects off.
  EXPECT_NE(elsewhere.seen()[0].head.find("X-Install-Token: secret"), std::string::npos);
}

TEST(HttpGet, HeadersAndUserAgentAreSent) {
  HttpServer server;
  server.set("/", {200, "{}"});
  http_get({.url = server.url("/"),
            .headers = {"Accept: application/json"},
            .user_agent = "orvane-test/1",
            .max_body_bytes = 16});
  http_get({.url = server.url("/"), .max_body_bytes = 16});
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, "orvane-test/1");
  EXPECT_EQ(seen[1].user_agent, "");
}

TEST(HttpGet, BodyLimitAndFailuresAreErrors) {
  HttpServer server;
  server.set("/eight", {200, "12345678"});
  EXPECT_EQ(http_get({.url = server.url("/eight"), .max_body_bytes = 8}).body, "12345678");
  try {
    http_get({.url = server.url("/eight"), .max_body_bytes = 7});
    ADD_FAILURE() << "a body over the limit was accepted";
  } catch (const HttpError& e) {
    EXPECT_TRUE(e.too_large);
    EXPECT_NE(std::string(e.what()).find("larger than the limit of 7 bytes"), std::string::npos)
        << e.what();
  }
  const std::string closed = HttpServer::closed_url() + "/x";
  try {
    http_get({.url = closed, .max_body_bytes = 8});
    ADD_FAILURE() << "a refused connection was answered";
  } catch (const HttpError& e) {
    EXPECT_FALSE(e.too_large);
    EXPECT_NE(std::string(e.what()).find("the request to " + closed + " failed: "),
              std::string::npos)
        << e.what();
  }
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    EXPECT_THROW(http_get({.url = url, .max_body_bytes = 1 << 20}), HttpError) << url;
  }
}

TEST(HttpGet, SilentServerMeetsTheTimeout) {
  HttpServer server;
  server.hold_others();
  EXPECT_THROW(
      http_get(
          {.url = server.url("/"), .max_body_bytes = 8, .timeout = std::chrono::milliseconds(200)}),
      HttpError);
}

TEST(RedirectProtocols, HttpsStaysOnHttps) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://updates.example/api/update", "https"},
      {"HTTPS://updates.example/a.tar.gz", "https"},
      {"http://localhost:8787/api/update", "http,https"},
      {"", "http,https"},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_STREQ(redirect_protocols_for(url), expected) << url;
}

}  // namespace
}  // namespace orvane
