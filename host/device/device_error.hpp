#pragma once
#include <stdexcept>

namespace orvane::device {

// A device command failed for an outside reason; what() is the text the page sees.
struct DeviceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::device
