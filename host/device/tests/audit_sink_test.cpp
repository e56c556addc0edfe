/*
 * Appends audit entries to files in temporary directories and reads them back byte for byte, along
 * with file modes and error texts. The append_audit_line tests pass the directory themselves; the
 * native_log tests steer it through the environment instead. Failures are provoked by putting a
 * file or directory where the sink needs the other kind.
 */
#include "host/device/audit_sink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/device/tests/device_fixtures.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;

// The mask drops the file-type bits. A failed stat leaves the zeroed struct, so an absent path
// reads as mode 0 and fails the comparison.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The umask belongs to the whole process, so it is put back on scope exit; otherwise later tests
// would create files with this test's mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AuditSink, CreatesTheDirectoryAndAppendsOneLinePerEntry) {
  TempDir base;
  // Fixes the modes expected below whatever the caller's umask: 0777 becomes 0755 and 0666 becomes
  // 0644.
  ScopedUmask umask(022);
  const fs::path dir = base / "Library/Application Support/com.orvane.host";
  append_audit_line(dir,
                    {{"ts", "2025-01-02T03:04:05.678Z"}, {"action", "block"}, {"threatId", 7}});
  EXPECT_EQ(read_file(dir / "audit.jsonl"),
            "{\"action\":\"block\",\"threatId\":7,\"ts\":\"2025-01-02T03:04:05.678Z\"}\n");
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_EQ(mode_of(base / "Library"), 0755u);
  EXPECT_EQ(mode_of(dir / "audit.jsonl"), 0644u);

  append_audit_line(dir, nullptr);
  // Members are written in byte order, so "Zeta" precedes "alpha", and the line feed inside the
  // string is escaped, which keeps the entry on one line.
  append_audit_line(dir, {{"Zeta", 1}, {"alpha", {{"b", 2}, {"a", "line\nfeed \"quoted\" é"}}}});
  append_audit_line(dir, json::array({1.5, true, "x"}));
  EXPECT_EQ(read_file(dir / "audit.jsonl"),
            "{\"action\":\"block\",\"threatId\":7,\"ts\":\"2025-01-02T03:04:05.678Z\"}\n"
            "null\n"
            "{\"Zeta\":1,\"alpha\":{\"a\":\"line\\nfeed \\\"quoted\\\" é\",\"b\":2}}\n"
            "[1.5,true,\"x\"]\n");
}

TEST(AuditSink, KeepsWhateverTheFileHeld) {
  TempDir dir;
  dir.write("audit.jsonl", "{\"partial\":");  // left by an earlier failed write
  // No line break is put in front, so the new entry continues the unfinished line.
  append_audit_line(dir.path(), "next");
  EXPECT_EQ(read_file(dir / "audit.jsonl"), "{\"partial\":\"next\"\n");
}

// Three obstacles give three errors: the directory itself is a file (17), a parent of it is a file
// (20), and audit.jsonl is a directory (21).
TEST(AuditSink, FailuresCarryTheSystemErrorAndWriteNothing) {
  TempDir base;
  base.write("plain", "a file where the directory should be");
  try {
    append_audit_line(base / "plain", {{"a", 1}});
    FAIL() << "expected a failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(base / "plain"), "a file where the directory should be");

  try {
    append_audit_line(base / "plain/below", {{"a", 1}});
    FAIL() << "expected a failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
  }

  make_dir(base / "dir/audit.jsonl");
  try {
    append_audit_line(base / "dir", {{"a", 1}});
    FAIL() << "expected a failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Is a directory (os error 21)");
  }
}

TEST(AuditSink, ReadOnlyFileIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write read-only files";
  TempDir dir;
  dir.write("audit.jsonl", "old\n", 0444);
  EXPECT_THROW(
      {
        try {
          append_audit_line(dir.path(), 1);
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Permission denied (os error 13)");
          // Rethrown so that EXPECT_THROW can still check the exception type after the text was
          // compared.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(read_file(dir / "audit.jsonl"), "old\n");
}

TEST(NativeLog, WritesIntoTheApplicationDataDirectory) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.str());
  native_log({{"k", "v"}});
  EXPECT_EQ(read_file(data / (std::string(settings::kIdentifier) + "/audit.jsonl")),
            "{\"k\":\"v\"}\n");
}

TEST(NativeLog, NoDataDirectoryIsAnError) {
  // Both are unset, because HOME alone could still lead to a data directory.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
  EXPECT_THROW(native_log(nullptr), std::runtime_error);
}

}  // namespace
}  // namespace orvane::device
