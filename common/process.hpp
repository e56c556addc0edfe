#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {

// A program could not be started; what() is the operating system's error text.
struct ProcessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProcessOptions {
  // NAME=VALUE entries; when absent the child inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  // When absent the child inherits this process's working directory.
  std::optional<std::string> working_directory;
};

struct CapturedOutput {
  std::optional<int> exit_code;  // absent when the program was ended by a signal
  std::string out;               // raw bytes of standard output
  std::string err;               // raw bytes of standard error
  bool success() const { return exit_code == 0; }
};

// Starts `program` (looked up through PATH when it has no slash; never through a
// shell) with `args`, standard input empty, and waits for it while capturing both
// output streams. Throws ProcessError when it cannot be started. Under a
// cancellation (common/cancellation.hpp) the program leads its own process
// group, and cancelling kills that group, reaps the program and throws
// ProcessError.
CapturedOutput run_captured(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options = {});

// Starts `program` without waiting for it; a background thread reaps it so no
// zombie is left. Standard input, output and error are /dev/null.
// Throws ProcessError when it cannot be started.
void spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});

// The machine's name as `hostname` prints it, decoded as UTF-8 and trimmed of
// white space; empty when the program cannot be started.
std::string machine_name();

// The null-terminated array of pointers into `items` that exec-style calls
// take for argv and envp; valid while `items` is neither changed nor destroyed.
std::vector<char*> c_strings(std::vector<std::string>& items);

// Environment helpers for building a child's environment.
std::vector<std::string> environment_without(const std::vector<std::string>& env,
                                             const std::string& name);
void environment_set(std::vector<std::string>& env, const std::string& name,
                     const std::string& value);

}  // namespace orvane
