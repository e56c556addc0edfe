#pragma once
// Devices: what the device API keeps of each one's latest contact and report
// (devices) and the portal's list of them with their latest posture
// (fleet_devices), both written as devices fetch their policy and report.
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store_basics.hpp"

namespace orvane::server {

// A device's latest policy fetch.
struct Contact {
  TenantId tenant = 0;
  std::string user, device, claimed_tenant, at;
  std::int64_t token_id = 0;  // the install token the fetch came with
};

// A device as the portal and the command line see it: its row in the device
// list and, in the list of every device, what the device API keeps of its
// latest contact and report.
struct Device {
  std::int64_t id = 0;
  std::string user, device;
  std::optional<std::string> client_id, platform, arch, os, os_version, app_version;
  std::string last_seen;
  std::optional<std::string> reported_at;
  std::optional<bool> patch_up_to_date;
  std::optional<std::int64_t> patch_pending;
  std::int64_t other_tools = 0, broad_extensions = 0;
  // The latest posture record (AI tools, browsers) and patch-status record, as
  // JSON; not in the portal's pages of the list.
  std::optional<std::string> posture, patches;
  SortValue sort_value;  // the value a page of the list was sorted by
  // Only in the list of every device.
  std::string tenant;
  std::optional<std::string> last_contact, last_report_at, last_report_kind;
};

enum class DeviceSort { last_seen, user, device, os, app_version, patch, tools, extensions };
enum class PatchFilter { any, up_to_date, pending, unknown };

// Devices that have one inventory entry.
struct InventoryKey {
  std::string kind, name, item;
};

struct DeviceQuery {
  DeviceSort sort = DeviceSort::last_seen;
  bool descending = true;
  std::string text;  // a part of the user or device name; empty: any
  std::optional<bool> stale;
  std::string stale_before;  // last seen before this time counts as stale
  PatchFilter patch = PatchFilter::any;
  std::string os;  // exactly this OS name; empty: any
  std::optional<InventoryKey> has;
  int limit = 50;
  std::optional<Keyset> after;
};

struct DevicePage {
  std::vector<Device> items;
  std::int64_t total = 0;
  bool more = false;
};

class DeviceStore {
 public:
  virtual ~DeviceStore() = default;

  virtual void record_contacts(const std::vector<Contact>& contacts) = 0;
  // Every device of one tenant or all, by tenant name, user and device.
  virtual std::vector<Device> devices(std::optional<TenantId> tenant) = 0;
  // A page of the portal's list, keyset-paginated by the caller's cursor.
  virtual DevicePage devices(TenantId tenant, const DeviceQuery& query) = 0;
  virtual std::optional<Device> device(TenantId tenant, std::int64_t id) = 0;
};

}  // namespace orvane::server
