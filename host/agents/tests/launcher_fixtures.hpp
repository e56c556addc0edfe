#pragma once
// Helpers for the launcher tests: failure texts, fake programs that record their
// arguments, and zombie counting.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.hpp"

namespace orvane::agents::testing_support {

using namespace std::chrono_literals;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
namespace testing = orvane::testing;

inline std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Waits for a file written by a program we did not wait for.
inline std::string wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return testing::read_file(file);
}

inline std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

// Children of this process that have ended but were never reaped.
inline int zombie_children() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' &&
        ppid == ::getpid())
      ++count;
  }
  return count;
}

// Fake programs on PATH that record their arguments (NUL-separated) in a file.
struct FakePrograms {
  TempDir dir;
  std::unique_ptr<testing::ScopedPathPrefix> path;
  FakePrograms(std::initializer_list<const char*> names) {
    for (const char* name : names)
      dir.write(std::string("bin/") + name,
                "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" "
                "\"$0.args\"\n",
                0755);
    path = std::make_unique<testing::ScopedPathPrefix>(dir.str() + "/bin");
  }
  std::vector<std::string> args_of(const char* name) {
    return split_nul(wait_for_file(dir / (std::string("bin/") + name + ".args")));
  }
};

}  // namespace orvane::agents::testing_support
