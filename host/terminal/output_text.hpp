#pragma once
// Turns one read of the agent's terminal into event text.
#include <string>
#include <string_view>

namespace orvane::terminal {

// Decodes `bytes` as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD: the same result as utf8_lossy, but copying well-formed runs in bulk,
// since this runs on every read of a fast-writing agent.
std::string output_text(std::string_view bytes);

}  // namespace orvane::terminal
