#pragma once
#include <stdexcept>

namespace orvane::update {

// Any failure of the update facility; what() is the text the page sees.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::update
