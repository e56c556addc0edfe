// Cancelling work that waits on a child process: the child and everything it
// started end, and the waiting call returns at once.
#include "common/cancellation.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"

namespace orvane {
namespace {

using orvane::testing::read_file;
using orvane::testing::TempDir;

// Processes of `group` that still run (a killed grandchild may linger as a
// zombie until the system reaps it; that one no longer runs).
int running_in_group(pid_t group) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != 'Z') ++count;
  }
  return count;
}

// Killing is immediate, but the kernel finishes it in its own time.
bool group_ends(pid_t group) {
  for (int i = 0; i < 3000; ++i) {
    if (running_in_group(group) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits until the script has written its process id into `file`.
pid_t wait_for_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 3000; ++i) {
    const std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(Cancellation, EndsTheChildAndEverythingItStarted) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  auto cancellation = std::make_shared<Cancellation>();
  std::thread canceller([&] {
    EXPECT_GT(wait_for_pid(pid_file), 0);
    cancellation->cancel();
  });
  // A program that starts a grandchild and would run for minutes.
  const std::string script = "sleep 300 & echo $$ > '" + pid_file.string() + "'; wait";
  CancellationScope scope(cancellation);
  EXPECT_THROW(run_captured("sh", {"-c", script}), ProcessError);
  canceller.join();
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_TRUE(group_ends(pid)) << "the child's process group still runs";
  // Reaped: no zombie is left for the child.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Cancellation, CancelledWorkStartsNoProgram) {
  TempDir dir;
  auto cancellation = std::make_shared<Cancellation>();
  cancellation->cancel();
  CancellationScope scope(cancellation);
  EXPECT_THROW(run_captured("touch", {(dir / "ran").string()}), ProcessError);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(Cancellation, ScopesNestAndNullMeansNotCancellable) {
  auto outer = std::make_shared<Cancellation>();
  CancellationScope scope(outer);
  outer->cancel();
  EXPECT_TRUE(cancellation_requested());
  {
    CancellationScope not_cancellable(nullptr);
    EXPECT_FALSE(cancellation_requested());
    // Work that must finish still runs its programs.
    EXPECT_EQ(run_captured("sh", {"-c", "printf ok"}).out, "ok");
  }
  EXPECT_EQ(current_cancellation(), outer);
}

TEST(Cancellation, UncancelledWorkIsUnchanged) {
  CancellationScope scope(std::make_shared<Cancellation>());
  const auto result = run_captured("sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.exit_code, 3);
}

}  // namespace
}  // namespace orvane
