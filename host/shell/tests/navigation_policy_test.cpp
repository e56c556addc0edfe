/*
 * Runs tables of addresses through judge_navigation, once with the page on its own scheme and once
 * with it on a local web server, and checks the empty-origin cases of is_own_page.
 */
#include "host/shell/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(NavigationPolicy, OnlyThePagesOwnOriginStays) {
  const std::string own = "orvane://localhost";
  struct Case {
    const char* target;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"orvane://localhost/index.html", NavigationVerdict::Allow},
      {"orvane://localhost/index.html#settings", NavigationVerdict::Allow},
      {"ORVANE://LOCALHOST/index.html", NavigationVerdict::Allow},
      {"orvane://elsewhere/index.html", NavigationVerdict::Refuse},
      {"orvane://localhost.evil/index.html", NavigationVerdict::Refuse},
      {"orvane://localhost:8080/index.html", NavigationVerdict::Refuse},
      {"https://example.com/docs", NavigationVerdict::OpenExternally},
      {"HTTP://example.com/", NavigationVerdict::OpenExternally},
      {"http://localhost:8787/d/tok", NavigationVerdict::OpenExternally},
      {"file:///etc/passwd", NavigationVerdict::Refuse},
      {"data:text/html,<h1>x</h1>", NavigationVerdict::Refuse},
      {"javascript:alert(1)", NavigationVerdict::Refuse},
      {"about:blank", NavigationVerdict::Refuse},
      {"ftp://example.com/", NavigationVerdict::Refuse},
      {"mailto:a@example.com", NavigationVerdict::Refuse},
      {"not a url", NavigationVerdict::Refuse},
      {"", NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(own, c.target), c.verdict) << c.target;
}

TEST(NavigationPolicy, ADevelopmentPageKeepsItsOwnOrigin) {
  // When the page itself is on http, the own-origin check has to come before the web-address
  // check: port 8000 stays in the view, while port 8001 goes to the browser.
  const std::string own = origin_of("http://localhost:8000/index.html");
  EXPECT_EQ(own, "http://localhost:8000");
  EXPECT_EQ(judge_navigation(own, "http://localhost:8000/src/app.js"), NavigationVerdict::Allow);
  EXPECT_EQ(judge_navigation(own, "http://localhost:8001/"), NavigationVerdict::OpenExternally);
  EXPECT_FALSE(is_own_page("", "orvane://localhost/index.html"));
  EXPECT_FALSE(is_own_page(own, "about:blank"));
}

}  // namespace
}  // namespace orvane::shell
