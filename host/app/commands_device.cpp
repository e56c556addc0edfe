// Device services: identity, inventories, patch status, audit sink.
#include "host/app/command_table.hpp"
#include "host/device/audit_sink.hpp"
#include "host/device/platform.hpp"

namespace orvane::app {

using nlohmann::json;

void add_device_commands(CommandTable& table) {
  // Identity and about start `hostname` and `codesign` and wait for them.
  table.add({"identity",
             {},
             [](CommandContext&, const json&) { return device::identity(); },
             RunsOn::Worker});
  table.add({"about_info",
             {},
             [](CommandContext&, const json&) { return device::about_info(); },
             RunsOn::Worker});
  table.add(
      {"native_log", {{"entry", ArgKind::AnyJson}}, [](CommandContext&, const json& args) -> json {
         device::native_log(args.at("entry"));
         return nullptr;
       }});
  // The probes scan the disk and start programs; they always look at the real
  // file system root.
  table.add({"device_ai_tools",
             {},
             [](CommandContext&, const json&) { return device::scan_ai_tools("/"); },
             RunsOn::Worker});
  table.add({"device_browsers",
             {},
             [](CommandContext&, const json&) { return device::scan_browsers("/"); },
             RunsOn::Worker});
  table.add({"os_patch_status",
             {},
             [](CommandContext&, const json&) { return device::os_patch_status(); },
             RunsOn::Worker});
}

}  // namespace orvane::app
