/*
 * Checks the identity record, the parsing of codesign reports, the search for the bundle and the
 * about record. Environment variables, a temporary home and fake programs on PATH supply the
 * inputs, so the expected values are fixed. Tables of cases cover one source at a time (user, host
 * name, enrollment, signature report), and single tests then compare complete records.
 */
#include "host/device/darwin/identity.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;

// Values for the two variables the user name is drawn from; nothing means the variable is unset,
// which differs from an empty value.
struct UserCase {
  std::optional<std::string> user, logname;
  std::string expected;
};

// Names the case in test output.
void PrintTo(const UserCase& c, std::ostream* os) {
  *os << "USER=" << c.user.value_or("(unset)") << " LOGNAME=" << c.logname.value_or("(unset)");
}

class IdentityUserTest : public ::testing::TestWithParam<UserCase> {};

TEST_P(IdentityUserTest, UserComesFromTheEnvironment) {
  // Both variables are set or unset in every case, so the login of whoever runs the tests has no
  // influence.
  ScopedEnv user("USER", GetParam().user), logname("LOGNAME", GetParam().logname);
  EXPECT_EQ(identity()["user"], GetParam().expected);
}

// USER wins over LOGNAME, and "unknown" is the last resort. An empty USER still counts as set and
// gives an empty name, whereas one that is not valid UTF-8, here ending in the byte 0xFF, is
// passed over for LOGNAME.
INSTANTIATE_TEST_SUITE_P(Cases, IdentityUserTest,
                         ::testing::Values(UserCase{"tess", "root", "tess"},
                                           UserCase{std::nullopt, "tlog", "tlog"},
                                           UserCase{std::nullopt, std::nullopt, "unknown"},
                                           UserCase{"", "tlog", ""},
                                           UserCase{"bad\xff", "tlog", "tlog"}));

// A fake hostname program and the device name that should result from it.
struct HostCase {
  const char* label;
  std::optional<std::string> script;  // nothing: no hostname program at all
  std::string expected;
};

// Names the case in test output.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.label;
}

class IdentityDeviceTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(IdentityDeviceTest, DeviceIsTheTrimmedHostName) {
  TempDir programs;
  if (GetParam().script) write_program(programs, "hostname", *GetParam().script);
  // The directory must exist even when no program was written, so that PATH names a real but empty
  // place.
  make_dir(programs / "bin");
  // PATH is replaced, not extended; otherwise the machine's own hostname would be found in the
  // "not installed" case. The scripts get by with shell built-ins for the same reason.
  ScopedEnv path("PATH", (programs / "bin").string());
  EXPECT_EQ(identity()["device"], GetParam().expected) << GetParam().label;
}

// The exit status does not matter, only the text: a program that prints "mac-17 " and then fails
// still gives "mac-17". Output that trims to nothing is treated like a missing program.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityDeviceTest,
    ::testing::Values(HostCase{"name and line feed", "echo tess-mbp.local\n", "tess-mbp.local"},
                      HostCase{"only white space", "printf '  \\n\\n'\n", "unknown"},
                      HostCase{"failing but printing", "echo 'mac-17 '\nexit 1\n", "mac-17"},
                      HostCase{"not installed", std::nullopt, "unknown"}));

// The content of the configuration file and the two enrollment members expected from it.
struct ConfigCase {
  const char* label;
  std::optional<std::string> file;  // nothing: no configuration file
  std::string tenant, install_token;
};

// Names the case in test output.
void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.label;
}

class IdentityConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(IdentityConfigTest, EnrollmentComesFromTheConfigurationFile) {
  TempDir home;
  // Without a file the home directory stays empty, which is the state before enrollment.
  if (GetParam().file) home.write(".orvane/config.json", *GetParam().file);
  ScopedEnv home_env("HOME", home.str());
  const json record = identity();
  EXPECT_EQ(record["tenant"], GetParam().tenant) << GetParam().label;
  EXPECT_EQ(record["installToken"], GetParam().install_token) << GetParam().label;
}

// A missing, unparsable or non-object file gives the defaults "unprovisioned" and "", and so do
// members of the wrong type such as the number 7. An empty string is a valid tenant and is kept,
// and the extra member "x" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityConfigTest,
    ::testing::Values(
        ConfigCase{"no file", std::nullopt, "unprovisioned", ""},
        ConfigCase{"enrolled", R"({"tenant": "acme", "installToken": "it_123", "x": 1})", "acme",
                   "it_123"},
        ConfigCase{"wrong types", R"({"tenant": 7, "installToken": null})", "unprovisioned", ""},
        ConfigCase{"empty tenant is a tenant", R"({"tenant": ""})", "", ""},
        ConfigCase{"not an object", R"(["acme"])", "unprovisioned", ""},
        ConfigCase{"not JSON", "tenant=acme", "unprovisioned", ""}));

TEST(Identity, HasExactlyTheSixMembers) {
  TempDir home, programs;
  ScopedEnv home_env("HOME", home.str()), user("USER", "tess");
  ScopedPathPrefix path(write_program(programs, "hostname", "echo box\n").string());
  // Comparing the whole object also fails on an additional member, which the checks of single
  // members above would not notice.
  EXPECT_EQ(identity(), (json{{"user", "tess"},
                              {"device", "box"},
                              {"platform", "macos"},
                              {"tenant", "unprovisioned"},
                              {"installToken", ""},
                              {"appVersion", "0.11.6"}}));
}

// A codesign report and whether it should count as a Developer ID signature.
struct SignatureCase {
  const char* label;
  std::string report;
  bool developer_id;
};

// Names the case in test output.
void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.label;
}

class CodesignReportTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CodesignReportTest, NeedsAnAuthorityLineNamingDeveloperId) {
  EXPECT_EQ(has_developer_id_authority(GetParam().report), GetParam().developer_id)
      << GetParam().label;
}

// The development certificate has Authority lines, and one even contains "Developer Relations",
// but none contains the exact text "Developer ID". The indented line fails because the prefix must
// be at the very start of the line. The carriage return in the first case does no harm, as the
// name is searched for inside the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodesignReportTest,
    ::testing::Values(
        SignatureCase{"distribution signature",
                      "Executable=/Applications/Orvane.app/Contents/MacOS/orvane\n"
                      "Identifier=com.orvane.host\nFormat=app bundle with Mach-O thin (arm64)\n"
                      "Authority=Developer ID Application: Orvane Ltd (AB12CD34EF)\r\n"
                      "Authority=Developer ID Certification Authority\n"
                      "Authority=Apple Root CA\nTeamIdentifier=AB12CD34EF\n",
                      true},
        SignatureCase{"ad-hoc signature",
                      "Executable=/x\nSignature=adhoc\nTeamIdentifier=not set\n", false},
        SignatureCase{"development certificate",
                      "Authority=Apple Development: tess@example.com (XYZ)\n"
                      "Authority=Apple Worldwide Developer Relations Certification Authority\n",
                      false},
        SignatureCase{"indented authority line", " Authority=Developer ID Application: X\n", false},
        SignatureCase{"case matters", "Authority=developer id Application: X\n", false},
        SignatureCase{"not signed", "/x: code object is not signed at all\n", false}));

// Three steps up from "/usr/bin/orvane" are "/usr/bin", "/usr" and "/", so the root itself is a
// valid answer. "/bin/orvane" reaches the root after two steps and has no third ancestor.
TEST(Bundle, IsTheThirdAncestor) {
  EXPECT_EQ(bundle_of("/Applications/Orvane.app/Contents/MacOS/orvane"),
            fs::path("/Applications/Orvane.app"));
  EXPECT_EQ(bundle_of("/usr/bin/orvane"), fs::path("/"));
  EXPECT_EQ(bundle_of("/bin/orvane"), std::nullopt);
}

TEST(AboutInfo, AsksCodesignAboutTheBundle) {
  TempDir programs;
  const fs::path log = programs / "args";
  // The fake records its arguments, each followed by "|", and prints the Authority line on
  // standard error only. It then exits with 1, so a positive result shows that standard error is
  // read and that the exit status is ignored.
  write_program(
      programs, "codesign",
      "printf '%s|' \"$@\" > '" + log.string() +
          "'\n"
          "echo 'Executable=x' \n"
          "echo 'Authority=Developer ID Application: Orvane Ltd (AB12CD34EF)' >&2\nexit 1\n");
  ScopedPathPrefix path((programs / "bin").string());

  EXPECT_EQ(about_record(fs::path("/Applications/Orvane Host.app/Contents/MacOS/orvane")),
            (json{{"version", "0.11.6"},
                  {"identifier", std::string(settings::kIdentifier)},
                  {"platform", "macos"},
                  {"arch", "aarch64"},
                  {"signed", true}}));
  // The path with a blank in it arrives as one argument, and it is the bundle, not the executable
  // inside it.
  EXPECT_EQ(orvane::testing::read_file(log), "-dvv|/Applications/Orvane Host.app|");

  // The running test binary lies outside any bundle; the record is still complete.
  EXPECT_EQ(about_info()["signed"], true);
  // The fake would report a signature for these two as well, so false shows that without a bundle
  // the answer does not come from codesign.
  EXPECT_EQ(about_record(std::nullopt)["signed"], false);
  EXPECT_EQ(about_record(fs::path("/bin/orvane"))["signed"], false);
}

TEST(AboutInfo, CodesignMissingIsUnsigned) {
  TempDir empty;
  // With just an empty directory on PATH codesign cannot be started; the record must say unsigned
  // and no exception may escape.
  ScopedEnv path("PATH", empty.str());
  EXPECT_EQ(about_info()["signed"], false);
}

}  // namespace
}  // namespace orvane::device::darwin
