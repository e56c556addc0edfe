// macOS serves the device commands with the darwin probes.
#include "host/device/platform.hpp"

#include "host/device/darwin/ai_tools.hpp"
#include "host/device/darwin/browsers.hpp"
#include "host/device/darwin/identity.hpp"
#include "host/device/darwin/patch_status.hpp"

namespace orvane::device {

// The darwin qualifier matters in these forwarders: a plain identity() here would name this
// function itself and recurse without end.
nlohmann::json identity() {
  return darwin::identity();
}
nlohmann::json about_info() {
  return darwin::about_info();
}
// The root is passed on explicitly, since leaving it out would silently select the default "/" of
// the darwin function.
nlohmann::json scan_ai_tools(const std::filesystem::path& root) {
  return darwin::scan_ai_tools(root);
}
nlohmann::json scan_browsers(const std::filesystem::path& root) {
  return darwin::scan_browsers(root);
}
nlohmann::json os_patch_status() {
  return darwin::os_patch_status();
}

}  // namespace orvane::device
