/*
 * Builds the path from HOME alone and does not create the directory; an empty HOME counts as unset
 * and throws.
 */
#include "host/shell/app_paths.hpp"

#include <stdexcept>

#include "common/environment.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::shell {

std::string app_data_dir() {
  const std::string identifier(settings::kIdentifier);
  if (auto home = env_var("HOME"); home && !home->empty())
    return *home + "/Library/Application Support/" + identifier;
  throw std::runtime_error("could not find the application data directory: HOME is not set");
}

}  // namespace orvane::shell
