/*
 * Checks how os-release text becomes the id, version and pretty name, and which file under a root
 * that text is read from. The parameterised test passes literal texts straight to
 * parse_os_release, so it needs no files. The last test goes through read_os_release with a
 * temporary root and adds files step by step, each step relying on what the earlier ones left
 * there.
 */
#include "host/device/linux/os_release.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::linux {
namespace {

using namespace orvane::device::testing;

// An empty expected string stands for a field the text doesn't set, since the parser reports both
// as "".
struct ReleaseCase {
  const char* label;
  std::string text;
  std::string id, version_id, pretty_name;
};

// Names the case in test output.
void PrintTo(const ReleaseCase& c, std::ostream* os) {
  *os << c.label;
}

class OsReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(OsReleaseTest, ReadsTheFieldsAsTheShellWould) {
  const ReleaseCase& c = GetParam();
  const OsRelease release = parse_os_release(c.text);
  EXPECT_EQ(release.id, c.id);
  EXPECT_EQ(release.version_id, c.version_id);
  EXPECT_EQ(release.pretty_name, c.pretty_name);
}

// Quoting is where the cases differ most. Inside double quotes a backslash is dropped before a
// quote or a dollar sign, so \$HOME reads as $HOME and is not expanded. A value whose closing
// quote is absent still counts: VERSION_ID="12 gives 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsReleaseTest,
    ::testing::Values(
        ReleaseCase{"Debian 12",
                    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                    "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\n"
                    "ID=debian\nHOME_URL=\"https://www.debian.org/\"\n",
                    "debian", "12", "Debian GNU/Linux 12 (bookworm)"},
        ReleaseCase{"Ubuntu with CRLF line ends",
                    "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\r\nVERSION_ID=\"24.04\"\r\nID=ubuntu\r\n"
                    "ID_LIKE=debian\r\n",
                    "ubuntu", "24.04", "Ubuntu 24.04.1 LTS"},
        ReleaseCase{"Fedora, single quotes and a comment",
                    "# written by the release package\nNAME='Fedora Linux'\nVERSION_ID=40\n"
                    "ID=fedora\nPRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n",
                    "fedora", "40", "Fedora Linux 40 (Workstation Edition)"},
        ReleaseCase{"rolling release without VERSION_ID",
                    "NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n",
                    "arch", "", "Arch Linux"},
        ReleaseCase{"escapes inside double quotes",
                    "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\nID=x\n", "x", "", "Say \"hi\" $HOME"},
        ReleaseCase{"damaged lines are skipped", "garbage\n=novalue\nID=debian\nVERSION_ID=\"12\n",
                    "debian", "12", ""},
        ReleaseCase{"empty file", "", "", "", ""}));

TEST(OsRelease, FallsBackToUsrLibAndToNothing) {
  TempDir root;
  EXPECT_EQ(read_os_release(root.path()).pretty_name, "");
  root.write("usr/lib/os-release", "PRETTY_NAME=\"From usr/lib\"\n");
  EXPECT_EQ(read_os_release(root.path()).pretty_name, "From usr/lib");
  root.write("etc/os-release", "PRETTY_NAME=\"From etc\"\n");
  EXPECT_EQ(read_os_release(root.path()).pretty_name, "From etc");
  // Far larger than any real os-release: not read.
  root.write("etc/os-release", "PRETTY_NAME=x\n" + std::string(70 * 1024, '#'));
  // The first line alone would give "x", but the file is over 70 KiB, so it is passed over whole
  // and usr/lib answers again.
  EXPECT_EQ(read_os_release(root.path()).pretty_name, "From usr/lib");
}

}  // namespace
}  // namespace orvane::device::linux
