#pragma once
// The orvane-server command line: `serve` and the administrator's commands.
#include <ostream>
#include <string>
#include <vector>

namespace orvane::server {

// Runs one command line (without the program name). Returns the exit status:
// 0 on success, 1 on a failure (message on `err`), 2 on a usage error.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvane::server
