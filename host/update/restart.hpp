#pragma once
// Finding the running program and starting it again in place.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::update {

// The absolute, resolved path of the running program's executable.
std::filesystem::path current_executable();

// Replaces the running process with `program` started with `argv` (argv[0]
// included; when empty, the program's path): output is flushed and descriptors
// other than standard input, output and error are closed across the exec.
// Returns only by throwing UpdateError when the program cannot be started.
[[noreturn]] void restart_program(const std::filesystem::path& program,
                                  const std::vector<std::string>& argv);

}  // namespace orvane::update
