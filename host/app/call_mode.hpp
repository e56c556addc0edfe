#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::app {

// `orvane call <command> [<json-args>]`: runs one command of the table without a
// window. Prints the compact JSON result on `out` (returns 0) or the error text
// on `err` (returns 1).
int run_call_mode(const std::vector<std::string>& call_args, const std::vector<std::string>& argv,
                  std::ostream& out, std::ostream& err);

}  // namespace orvane::app
