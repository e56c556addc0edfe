// orvane: the managed AI host.
//   orvane [--automation]                 open the window
//   orvane call <command> [<json-args>]   run one command without a window
#include <iostream>
#include <string>
#include <vector>

#include "host/app/call_mode.hpp"
#include "host/app/startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "call")
    return orvane::app::run_call_mode({args.begin() + 2, args.end()}, args, std::cout, std::cerr);
  return orvane::app::run_host(argc, argv);
}
