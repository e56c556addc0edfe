// The built-in updater of test programs, in place of built_in.cpp: the update
// server, its key and the running program's path come from the environment, so
// that one build serves every test of the update commands. Never linked into
// the product.
#include "common/environment.hpp"
#include "host/update/built_in.hpp"
#include "host/update/restart.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::update {

const Updater& built_in_updater() {
  static const Updater updater([] {
    UpdaterSettings settings;
    settings.endpoint = update_endpoint(env_var("ORVANE_TEST_SERVER_URL").value_or(""));
    settings.public_key = env_var("ORVANE_TEST_UPDATE_PUBKEY").value_or("");
    settings.current_version = std::string(orvane::settings::kVersion);
    const auto executable = env_var("ORVANE_TEST_EXECUTABLE");
    settings.executable = executable ? std::filesystem::path(*executable) : current_executable();
    settings.target = platform_target();
    return settings;
  }());
  return updater;
}

}  // namespace orvane::update
