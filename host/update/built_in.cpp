#include "host/update/built_in.hpp"

#include "host/update/restart.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::update {

const Updater& built_in_updater() {
  static const Updater updater([] {
    UpdaterSettings settings;
    settings.endpoint = update_endpoint(orvane::settings::kServerUrl);
    settings.public_key = std::string(orvane::settings::kUpdatePublicKey);
    settings.current_version = std::string(orvane::settings::kVersion);
    settings.executable = current_executable();
    settings.target = platform_target();
    return settings;
  }());
  return updater;
}

}  // namespace orvane::update
