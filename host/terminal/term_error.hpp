#pragma once
#include <stdexcept>

namespace orvane::terminal {

// A terminal command failed; what() is the text the page sees.
struct TermError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::terminal
