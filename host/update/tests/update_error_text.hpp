#pragma once
// The text of the update error a step throws, for tests that compare it.
#include <functional>
#include <string>

#include "host/update/update_error.hpp"

namespace orvane::update::testing {

// What `action` throws as an UpdateError, or "" when it throws none.
inline std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

}  // namespace orvane::update::testing
