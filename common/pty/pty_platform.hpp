#pragma once
// The parts of opening and starting a pseudo-terminal that differ by operating
// system; linux/ or darwin/ is compiled, as the build chooses.
#include <string>

namespace orvane::pty::platform {

// Opens a new pseudo-terminal's controlling side, close-on-exec and not our
// controlling terminal. -1 with errno set on failure.
int open_controlling_side();

// The device path of the terminal side of `controlling_fd`. Empty with errno
// set on failure. Safe to call from several threads.
std::string device_name(int controlling_fd);

// In a forked child before exec: marks every descriptor above 2 close-on-exec,
// where the system can do it in one call. Async-signal-safe.
void close_inherited_on_exec();

}  // namespace orvane::pty::platform
