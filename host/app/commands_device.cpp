// Device services: identity, inventories, patch status, audit sink.
#include "host/app/command_table.hpp"
#include "host/device/audit_sink.hpp"
#include "host/device/platform.hpp"

namespace orvane::app {

using nlohmann::json;

void add_device_commands(CommandTable& table) {
  table.add({"identity", {}, [](CommandContext&, const json&) { return device::identity(); }});
  table.add({"about_info", {}, [](CommandContext&, const json&) { return device::about_info(); }});
  table.add(
      {"native_log", {{"entry", ArgKind::AnyJson}}, [](CommandContext&, const json& args) -> json {
         device::native_log(args.at("entry"));
         return nullptr;
       }});
  // The probes always look at the real file system root.
  table.add({"device_ai_tools", {}, [](CommandContext&, const json&) {
               return device::scan_ai_tools("/");
             }});
  table.add({"device_browsers", {}, [](CommandContext&, const json&) {
               return device::scan_browsers("/");
             }});
  table.add({"os_patch_status", {}, [](CommandContext&, const json&) {
               return device::os_patch_status();
             }});
}

}  // namespace orvane::app
