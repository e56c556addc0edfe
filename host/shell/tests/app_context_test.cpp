/*
 * Pins the exact policy text for a management server and the window settings of the built context.
 * The policy is compared as one string, so a changed source, order or space fails the test.
 */
#include <gtest/gtest.h>

#include "host/shell/shell.hpp"

namespace orvane::shell {
namespace {

TEST(ContentSecurityPolicy, AllowsOnlyThePageTheManagementServersAndTheModelApi) {
  // The one server URL yields two sources, the https origin and its wss counterpart.
  EXPECT_EQ(content_security_policy_for("https://manage.example.com"),
            "default-src 'self'; connect-src 'self' http://localhost:8787 ws://localhost:8787 "
            "http://127.0.0.1:8787 ws://127.0.0.1:8787 https://manage.example.com "
            "wss://manage.example.com https://api.anthropic.com; style-src 'self' 'unsafe-inline'");
  // The origin keeps its port and drops any path.
  EXPECT_NE(content_security_policy_for("https://m.example.com:8443/base/")
                .find("https://m.example.com:8443 wss://m.example.com:8443 "),
            std::string::npos);
}

TEST(ContentSecurityPolicy, ABuiltInServerThatIsNotAUrlFailsTheContext) {
  // Covers an empty value, a missing scheme, a scheme that is not a web one, a space in the host,
  // and a semicolon, which separates directives in a policy.
  for (const char* bad : {"", "manage.example.com", "ftp://x", "https://bad host/", "https://x;y"})
    EXPECT_THROW(content_security_policy_for(bad), std::runtime_error) << bad;
}

TEST(AppContext, WindowConfiguration) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Orvane \xE2\x80\x94 Managed AI Host");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 820);
  EXPECT_EQ(context.window.min_width, 900);
  EXPECT_EQ(context.window.min_height, 600);
  // Must name the scheme that asset_scheme.cpp registers and a path that load_asset knows.
  EXPECT_EQ(context.entry_url, "orvane://localhost/index.html");
}

}  // namespace
}  // namespace orvane::shell
