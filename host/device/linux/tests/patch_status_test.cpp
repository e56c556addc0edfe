/*
 * Runs os_patch_status against shell scripts that play apt-get, dnf and rpm, and compares the
 * resulting JSON record. Each case puts etc/os-release under one temporary root and the scripts
 * under another, then points PATH at the scripts alone, so the case decides which tools can be
 * found. The later tests look at the exact apt-get command line and at how a single title is
 * worded.
 */
#include "host/device/linux/patch_status.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::linux {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;

// The recorded package-manager outputs kept with the test fixtures.
std::string fixture(const std::string& name) {
  // Without ORVANE_SOURCE_DIR the fixtures are looked up from the working directory, so the tests
  // must then be started at the top of the source tree.
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/fixtures/device/linux/" + name;
}

const char* kDebian =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n";
const char* kFedora = "NAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=41\n";
const char* kRocky = "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n";

// One system: its os-release text, the tools it has, and the record they should lead to.
struct PatchCase {
  const char* label;
  std::string os_release;
  // name -> shell script body of a fake program; the only programs on PATH.
  std::vector<std::pair<std::string, std::string>> programs;
  // Compared whole, so the shape matters too: an unknown status has a null upToDate and an error,
  // and no titles member.
  json expected;
};

// Names the case in test output.
void PrintTo(const PatchCase& c, std::ostream* os) {
  *os << c.label;
}

// Script body that prints a fixture and ends with the given status. cat needs its absolute path
// because PATH holds only the fake programs while the script runs.
std::string prints(const std::string& file, int status = 0) {
  return "/bin/cat '" + fixture(file) + "'\nexit " + std::to_string(status) + "\n";
}

// Installed versions as name.arch and version, one per line. python3-dnf is left out on purpose:
// its title then shows only the new version, while openssl-libs shows that the epoch "1:" is kept.
const std::string kRpm =
    "printf 'kernel.x86_64 6.11.5-300.fc41\\nopenssl-libs.x86_64 1:3.2.2-5.fc41\\n'\n";

class LinuxPatchStatusTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(LinuxPatchStatusTest, AsksTheDistributionsPackageManager) {
  const PatchCase& c = GetParam();
  TempDir root, programs;
  root.write("etc/os-release", c.os_release);
  for (const auto& [name, body] : c.programs) write_program(programs, name, body);
  // With no programs in the case, bin is never created and PATH names a directory that doesn't
  // exist, which is how the "neither tool" case gets its error.
  ScopedEnv path("PATH", (programs / "bin").string());
  EXPECT_EQ(os_patch_status(root.path()), c.expected) << c.label;
}

const json kUpToDate = {{"upToDate", true}, {"count", 0}, {"titles", json::array()}};

// The same exit status means different things per tool: 100 from dnf announces available updates,
// while 100 from apt-get is a failure. A failure must give a null upToDate, never true, and
// carries the tool's status and its stderr text. The os-release family only decides which tool is
// tried first; the Debian case with dnf alone still gets an answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxPatchStatusTest,
    ::testing::Values(
        PatchCase{"apt: upgrades listed, a new dependency is not an update",
                  kDebian,
                  {{"apt-get", prints("apt-get-upgrades.txt")}},
                  {{"upToDate", false},
                   {"count", 3},
                   {"titles",
                    {"libc6 (2.36-9+deb12u7 \u2192 2.36-9+deb12u9)",
                     "libc-bin (2.36-9+deb12u7 \u2192 2.36-9+deb12u9)",
                     "linux-image-amd64 (6.1.115-1 \u2192 6.1.119-1)"}}}},
        PatchCase{"apt: nothing to upgrade",
                  kDebian,
                  {{"apt-get", prints("apt-get-none.txt")}},
                  kUpToDate},
        PatchCase{
            "apt: a failure is unknown, never up to date",
            kDebian,
            {{"apt-get",
              "echo 'Reading package lists...'\n"
              "echo 'E: The package lists or status file could not be parsed or opened.' >&2\n"
              "exit 100\n"}},
            {{"upToDate", nullptr},
             {"count", 0},
             {"error",
              "apt-get exited with status 100: E: The package lists or status file could "
              "not be parsed or opened."}}},
        PatchCase{"dnf: updates with the installed versions from rpm",
                  kFedora,
                  {{"dnf", prints("dnf-check-update.txt", 100)}, {"rpm", kRpm}},
                  {{"upToDate", false},
                   {"count", 3},
                   {"titles",
                    {"kernel (6.11.5-300.fc41 \u2192 6.11.7-300.fc41)",
                     "openssl-libs (1:3.2.2-5.fc41 \u2192 1:3.2.2-9.fc41)",
                     "python3-dnf (4.21.1-1.fc41)"}}}},
        PatchCase{"dnf: first on the RHEL family even when apt-get exists",
                  kRocky,
                  {{"dnf", "exit 0\n"}, {"apt-get", "exit 1\n"}},
                  kUpToDate},
        PatchCase{
            "dnf: a failed metadata download is unknown",
            kFedora,
            {{"dnf", "echo 'Error: Failed to download metadata for repo fedora' >&2\nexit 1\n"}},
            {{"upToDate", nullptr},
             {"count", 0},
             {"error",
              "dnf exited with status 1: Error: Failed to download metadata for repo "
              "fedora"}}},
        PatchCase{"dnf when apt-get is missing on a Debian-like system",
                  kDebian,
                  {{"dnf", "exit 0\n"}},
                  kUpToDate},
        PatchCase{"neither tool",
                  kDebian,
                  {},
                  {{"upToDate", nullptr},
                   {"count", 0},
                   {"error",
                    "neither apt-get nor dnf can be run: No such file or directory (os error "
                    "2)"}}}));

TEST(LinuxPatchStatus, SimulatesWithoutLockingInThePlainLocale) {
  TempDir root, programs;
  const fs::path log = programs / "log";
  root.write("etc/os-release", kDebian);
  // printf repeats its format for each argument, so the log holds every argument and then LC_ALL,
  // each closed by a bar. The script then prints a normal listing, so the call still ends as up to
  // date.
  write_program(
      programs, "apt-get",
      "printf '%s|' \"$@\" \"$LC_ALL\" > '" + log.string() + "'\n" + prints("apt-get-none.txt"));
  // A German locale is set so that the "C" in the log can only come from the probe itself;
  // translated output could not be matched against fixed English text.
  ScopedEnv path("PATH", (programs / "bin").string()), locale("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(os_patch_status(root.path()), kUpToDate);
  EXPECT_EQ(orvane::testing::read_file(log),
            "--simulate|-o|Debug::NoLocking=true|-q|dist-upgrade|C|");
}

TEST(LinuxPatchStatus, TitleWithoutAnInstalledVersion) {
  EXPECT_EQ(update_title("curl", "7.88.1-10", "7.88.1-10+deb12u8"),
            "curl (7.88.1-10 \u2192 7.88.1-10+deb12u8)");
  // An empty installed version drops the arrow as well, leaving just the new version in the
  // brackets.
  EXPECT_EQ(update_title("curl", "", "8.0"), "curl (8.0)");
}

}  // namespace
}  // namespace orvane::device::linux
