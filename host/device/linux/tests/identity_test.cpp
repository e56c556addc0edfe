/*
 * Checks the identity and about records and the architecture on Linux. The identity test supplies
 * the outside values itself, through a temporary HOME with a config file, USER and a `hostname`
 * program, while the about test compares with what uname reports.
 */
#include "host/device/linux/identity.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "host/device/tests/device_fixtures.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device::linux {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;

TEST(LinuxIdentity, ReportsTheLinuxPlatform) {
  TempDir home, programs;
  ScopedEnv home_env("HOME", home.str()), user("USER", "tess");
  // A script named `hostname`, put ahead of the others in PATH, answers "box", so the expected
  // device name does not depend on the machine.
  ScopedPathPrefix path(write_program(programs, "hostname", "echo box\n").string());
  home.write(".orvane/config.json", R"({"tenant": "acme", "installToken": "it_1"})");
  EXPECT_EQ(identity(), (json{{"user", "tess"},
                              {"device", "box"},
                              {"platform", "linux"},
                              {"tenant", "acme"},
                              {"installToken", "it_1"},
                              {"appVersion", "0.11.6"}}));
}

TEST(LinuxAbout, ReportsTheKernelsArchitectureAndNoSignature) {
  struct utsname name;
  ASSERT_EQ(::uname(&name), 0);
  // Comparing with a direct uname call also rules out the "unknown" fallback on a working kernel.
  EXPECT_EQ(machine_arch(), name.machine);
  EXPECT_EQ(about_info(), (json{{"version", "0.11.6"},
                                {"identifier", std::string(settings::kIdentifier)},
                                {"platform", "linux"},
                                {"arch", name.machine},
                                {"signed", false}}));
}

}  // namespace
}  // namespace orvane::device::linux
