/*
 * Checks how one `softwareupdate -l` run is condensed into a small JSON status. The table feeds
 * captured streams and an exit code straight to patch_status_from, so it needs no process. The
 * tests after it call os_patch_status with PATH changed to lead to a small shell script or to
 * nothing, which covers starting the tool and reading both of its streams. Expected values come
 * from two helpers, one for a known state and one for an unknown state.
 */
#include "host/device/darwin/patch_status.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;

// `softwareupdate -l` as macOS 10.15 and later prints it.
const std::string kTwoUpdates =
    "Software Update Tool\n\nFinding available software\n"
    "Software Update found the following new or updated software:\n"
    "* Label: macOS Sonoma 14.6.1-23G93\n"
    "\tTitle: macOS Sonoma 14.6.1, Version: 14.6.1, Size: 1004520KiB, Recommended: YES, "
    "Action: restart, \n"
    "* Label: Safari17.6SonomaAuto-17.6\r\n"
    "\tTitle: Safari, Version: 17.6, Size: 158000KiB, Recommended: YES, \n";

// The two streams are separate fields because the cases depend on which one holds the text, such
// as a notice that appears on standard error only.
struct ReportCase {
  const char* label;
  std::string out, err;
  // Empty stands for a run that ended without an exit code; the killed case expects the signal
  // message for it.
  std::optional<int> exit_code;
  json expected;
};

// Names the case in test output.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.label;
}

class PatchReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PatchReportTest, CondensesTheReport) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(patch_status_from(CapturedOutput{c.exit_code, c.out, c.err}), c.expected) << c.label;
}

// Pass json::array() for no titles: a default json is null and would not equal an empty list.
json status(bool up_to_date, int count, json titles) {
  return {{"upToDate", up_to_date}, {"count", count}, {"titles", std::move(titles)}};
}
// Here upToDate is null, not false, and there is no "titles" member. The comparison is exact, so a
// result that carried titles beside the error would fail.
json unknown(const std::string& error) {
  return {{"upToDate", nullptr}, {"count", 0}, {"error", error}};
}

// With labels, the count is theirs: "* Label: A-1" and the indented "* Label: B-2" give 2, while
// "*Label:" lacks the space and is ignored. Without labels the titles are counted. "Title:Title:
// Tool,," between Unicode spaces becomes "Tool", as repeated prefixes and trailing commas go. A
// non-zero exit code alone does not make the state unknown: listed updates or the "No new
// software" notice still decide it. Otherwise the error is the text of both streams, or how the
// run ended when both are blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchReportTest,
    ::testing::Values(
        ReportCase{"nothing available, on standard error only",
                   "Software Update Tool\n\nFinding "
                   "available software\n",
                   "No new software available.\n", 0, status(true, 0, json::array())},
        ReportCase{"two labelled updates", kTwoUpdates, "", 0,
                   status(false, 2,
                          {"macOS Sonoma 14.6.1, Version: 14.6.1, Size: 1004520KiB, Recommended: "
                           "YES, Action: restart",
                           "Safari, Version: 17.6, Size: 158000KiB, Recommended: YES"})},
        ReportCase{"labels without titles", "* Label: A-1\n   * Label: B-2\n*Label: not one\n", "",
                   0, status(false, 2, json::array())},
        ReportCase{"titles count even without labels", "\u2003Title:Title: Tool,,\u00a0\n", "", 0,
                   status(false, 1, {"Tool"})},
        ReportCase{"a line merely mentioning Title: is not one", "Note Title: x\n", "", 0,
                   status(true, 0, json::array())},
        ReportCase{"no updates are named by a successful run", "Software Update Tool\n", "", 0,
                   status(true, 0, json::array())},
        ReportCase{"a failed run that names no update is unknown", "Software Update Tool\n\n",
                   "Cannot connect to the update server.\n", 1,
                   unknown("Software Update Tool\n\nCannot connect to the update server.")},
        ReportCase{"a failed run without any text says how it ended", "", " \n", 3,
                   unknown("softwareupdate exited with status 3")},
        ReportCase{"a killed run is a failure too", "", "", std::nullopt,
                   unknown("softwareupdate was ended by a signal")},
        ReportCase{"a failed run that lists updates still reports them",
                   "* Label: A-1\n\tTitle: A, Version: 1,\n", "partial failure\n", 1,
                   status(false, 1, {"A, Version: 1"})},
        ReportCase{"a failed run saying nothing is available", "", "No new software available.\n",
                   1, status(true, 0, json::array())},
        ReportCase{"invalid UTF-8 is replaced", "\tTitle: Caf\xE9 Update,\n", "", 0,
                   status(false, 1, {"Caf\xEF\xBF\xBD Update"})}));

// The script exits with 9 unless its first argument is -l, so a wrong argument would show up as an
// unknown state. The notice goes to standard error, as in the first table case.
TEST(PatchStatus, RunsSoftwareupdateList) {
  TempDir programs;
  write_program(programs, "softwareupdate",
                "[ \"$1\" = -l ] || exit 9\n"
                "echo 'Software Update Tool'\necho\necho 'Finding available software'\n"
                "echo 'No new software available.' >&2\n");
  ScopedPathPrefix path((programs / "bin").string());
  EXPECT_EQ(os_patch_status(), status(true, 0, json::array()));
}

// The blank after "Tool" is inside the joined text and is kept, while the newline at the very end
// is dropped.
TEST(PatchStatus, FailingToolIsUnknown) {
  TempDir programs;
  write_program(
      programs, "softwareupdate",
      "echo 'Software Update Tool '\necho 'Error: could not reach the catalog' >&2\nexit 1\n");
  ScopedPathPrefix path((programs / "bin").string());
  EXPECT_EQ(os_patch_status(),
            unknown("Software Update Tool \nError: could not reach the catalog"));
}

TEST(PatchStatus, MissingToolIsUnknownWithTheSystemMessage) {
  TempDir empty;
  // PATH is replaced here, not extended, so that a softwareupdate installed on the test machine
  // cannot be found. The expected text is the system's message for error 2.
  ScopedEnv path("PATH", empty.str());
  EXPECT_EQ(os_patch_status(), unknown("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace orvane::device::darwin
