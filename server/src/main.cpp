// orvane-server: the management server and its administrator's command line.
#include <iostream>

#include "server/src/cli/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvane::server::run_cli(args, std::cout, std::cerr);
}
