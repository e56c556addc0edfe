// Device services: identity, inventories, patch status, audit sink.
#include "host/app/not_available.hpp"

namespace orvane::app {

void add_device_commands(CommandTable& table) {
  table.add({"identity", {}, not_available("identity")});
  table.add({"about_info", {}, not_available("about_info")});
  table.add({"native_log", {{"entry", ArgKind::AnyJson}}, not_available("native_log")});
  table.add({"device_ai_tools", {}, not_available("device_ai_tools")});
  table.add({"device_browsers", {}, not_available("device_browsers")});
  table.add({"os_patch_status", {}, not_available("os_patch_status")});
}

}  // namespace orvane::app
