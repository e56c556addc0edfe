#pragma once
// Alerts and prompt events as the portal reads them: the alert list and the
// overview's daily counts (alerts, alert_days, alert_threat_days,
// alert_device_days, prompt_days).
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store_basics.hpp"

namespace orvane::server {

struct AlertRow {
  std::int64_t id = 0;
  std::string at;
  std::int64_t device_id = 0;
  std::string device, user;
  std::int64_t threat_id = 0;
  std::string category, risk_level, action, stage, tool;
  std::optional<std::string> content_hash;
};

struct AlertQuery {
  std::string from, to;  // inclusive bounds on the time; empty: open
  std::string level, action;
  std::optional<std::int64_t> threat, device;
  int limit = 50;
  std::optional<Keyset> after;  // value: the time of the last row seen
};

struct Overview {
  struct LevelCount {
    std::string day, level;
    std::int64_t count = 0;
  };
  struct PromptDay {
    std::string day;
    std::int64_t sent = 0, blocked = 0;
  };
  struct ThreatCount {
    std::int64_t threat_id = 0;
    std::string category;
    std::int64_t count = 0;
  };
  struct DeviceCount {
    std::int64_t device_id = 0;
    std::string device, user;
    std::int64_t count = 0;
  };
  std::vector<LevelCount> alerts;
  std::vector<PromptDay> prompts;
  std::vector<ThreatCount> top_threats;
  std::vector<DeviceCount> top_devices;
};

class AlertStore {
 public:
  virtual ~AlertStore() = default;

  // Newest first.
  virtual std::vector<AlertRow> alerts(TenantId tenant, const AlertQuery& query) = 0;
  // Days from `first_day` on; the tops count from `top_since_day` on.
  virtual Overview overview(TenantId tenant, const std::string& first_day,
                            const std::string& top_since_day) = 0;
};

}  // namespace orvane::server
