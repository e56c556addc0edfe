#pragma once

namespace orvane::app {

// Starts the host in its fixed order and runs the window until it closes.
// Returns the process exit status (101 on a fatal start-up or run error).
int run_host(int argc, char** argv);

}  // namespace orvane::app
