#include "host/update/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/executable_path.hpp"
#include "common/os_error.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

// Marks every open descriptor above standard error close-on-exec, so the new
// process does not inherit the old one's sockets and files.
void close_descriptors_on_exec() {
  // The process's own descriptors on macOS and Linux (there a link to /proc/self/fd).
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::filesystem::path current_executable() {
  const auto path = executable_path();
  if (!path) return {};
  std::error_code ignored;
  return std::filesystem::canonical(*path, ignored);
}

void restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> c_args;
  for (auto& arg : args) c_args.push_back(arg.data());
  c_args.push_back(nullptr);

  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  close_descriptors_on_exec();
  ::execv(program.c_str(), c_args.data());
  throw UpdateError("cannot restart " + program.string() + ": " + os_error_text(errno));
}

}  // namespace orvane::update
