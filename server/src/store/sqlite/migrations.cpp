#include "server/src/store/sqlite/migrations.hpp"

namespace orvane::server {

// From the devices' latest postures, as report intake would have kept them.
const char* const kFleetInventoryFill = R"sql(
INSERT OR IGNORE INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT f.tenant_id, f.id, 'tool', t.value, '', 0
  FROM fleet_devices f, json_each(f.posture, '$.tools') t
  WHERE json_valid(f.posture) AND json_type(f.posture, '$.tools') = 'array' AND t.type = 'text'
    AND length(t.value) BETWEEN 1 AND 256;
INSERT OR IGNORE INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT f.tenant_id, f.id, 'browser', json_extract(b.value, '$.browser'), '', 0
  FROM fleet_devices f, json_each(f.posture, '$.browsers') b
  WHERE json_valid(f.posture) AND json_type(f.posture, '$.browsers') = 'array'
    AND json_type(b.value, '$.browser') = 'text'
    AND length(json_extract(b.value, '$.browser')) BETWEEN 1 AND 256;
INSERT INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT f.tenant_id, f.id, 'extension', json_extract(x.value, '$.name'),
         CASE WHEN json_type(x.value, '$.id') = 'text' THEN json_extract(x.value, '$.id') ELSE '' END,
         json_type(x.value, '$.broad') = 'true'
  FROM fleet_devices f, json_each(f.posture, '$.browsers') b, json_each(b.value, '$.extensions') x
  WHERE json_valid(f.posture) AND json_type(f.posture, '$.browsers') = 'array'
    AND json_type(b.value, '$.extensions') = 'array' AND json_type(x.value, '$.name') = 'text'
    AND length(json_extract(x.value, '$.name')) BETWEEN 1 AND 256
  ON CONFLICT (device_id, kind, name, item) DO UPDATE SET broad = max(broad, excluded.broad);
INSERT INTO inventory_counts (tenant_id, kind, name, item, devices, broad_devices)
  SELECT tenant_id, kind, name, item, count(*), sum(broad) FROM device_inventory
  GROUP BY tenant_id, kind, name, item;
)sql";

}  // namespace orvane::server
