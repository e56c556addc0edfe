// Linux serves the device commands with the linux probes.
#include "host/device/platform.hpp"

#include "host/device/linux/ai_tools.hpp"
#include "host/device/linux/browsers.hpp"
#include "host/device/linux/identity.hpp"
#include "host/device/linux/patch_status.hpp"

namespace orvane::device {

// The `linux::` qualifier matters in these forwarders: a plain identity() here would name this
// function itself and recurse without end.
nlohmann::json identity() {
  return linux::identity();
}
nlohmann::json about_info() {
  return linux::about_info();
}
nlohmann::json scan_ai_tools(const std::filesystem::path& root) {
  return linux::scan_ai_tools(root);
}
nlohmann::json scan_browsers(const std::filesystem::path& root) {
  return linux::scan_browsers(root);
}
// Takes no root, so the probe runs with its default "/".
nlohmann::json os_patch_status() {
  return linux::os_patch_status();
}

}  // namespace orvane::device
