#pragma once
#include <stdexcept>

namespace orvane::agents {

// An agent could not be run or a launcher refused; what() is the text the page sees.
struct AgentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::agents
