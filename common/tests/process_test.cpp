#include "common/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace orvane {
namespace {

TEST(RunCaptured, CapturesBothStreamsAndExitCode) {
  auto result = run_captured("sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.exit_code, 3);
}

TEST(RunCaptured, StandardInputIsEmpty) {
  auto result = run_captured("cat", {});
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.success());
}

TEST(RunCaptured, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto result =
      run_captured("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(result.out.size(), 300000u);
  EXPECT_EQ(result.err.size(), 300000u);
}

TEST(RunCaptured, MissingProgramIsAnOsError) {
  try {
    run_captured("orvane-no-such-program", {});
    FAIL() << "expected ProcessError";
  } catch (const ProcessError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST(RunCaptured, EnvironmentAndWorkingDirectoryOverrides) {
  ProcessOptions options;
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "ONLY=this"};
  options.working_directory = "/tmp";
  auto result = run_captured(
      "sh", {"-c", "printf '%s %s %s' \"$ONLY\" \"$(pwd)\" \"${HOME-unset}\""}, options);
  EXPECT_EQ(result.out, "this /tmp unset");
}

TEST(EnvironmentHelpers, SetReplacesAndWithoutRemoves) {
  std::vector<std::string> env = {"A=1", "AB=2", "B=3"};
  environment_set(env, "A", "9");
  EXPECT_EQ(env, (std::vector<std::string>{"AB=2", "B=3", "A=9"}));
  EXPECT_EQ(environment_without(env, "B"), (std::vector<std::string>{"AB=2", "A=9"}));
}

TEST(SpawnDetached, ChildIsReaped) {
  const auto marker =
      std::filesystem::temp_directory_path() / ("orvane-detached-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  spawn_detached("sh", {"-c", "touch '" + marker.string() + "'"});
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The reaper thread has collected the child: no child is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  std::filesystem::remove(marker);
}

}  // namespace
}  // namespace orvane
