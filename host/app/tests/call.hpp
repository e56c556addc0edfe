#pragma once
// A command run through the command table as `orvane call` runs it, in process.
#include <sstream>
#include <string>
#include <vector>

#include "host/app/call_mode.hpp"

namespace orvane::app::testing {

struct CallResult {
  int status;
  std::string out, err;
};

inline CallResult call(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = run_call_mode(args, {"orvane", "call"}, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace orvane::app::testing
