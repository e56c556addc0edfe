#pragma once
#include "host/app/command_table.hpp"

namespace orvane::app {

// Placeholder handler for a command whose subsystem is not built yet.
inline Handler not_available(const char* name) {
  return [name](CommandContext&, const nlohmann::json&) -> nlohmann::json {
    throw CommandError(std::string(name) + " is not available in this build");
  };
}

}  // namespace orvane::app
