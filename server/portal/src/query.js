// Query strings for list requests and the page's hash routes.

/** "?a=1&b=x" from an object, leaving out empty values; "" when nothing is left. */
export function buildQuery(params) {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(params ?? {})) {
    if (value === undefined || value === null || value === "") continue;
    search.set(name, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : "";
}

export const DEVICE_SORTS = ["lastSeen", "user", "device", "os", "appVersion", "patch", "tools", "extensions"];

/** The devices list query for the table's state (sort, direction, filters, cursor). */
export function devicesQuery(state) {
  return buildQuery({
    sort: DEVICE_SORTS.includes(state.sort) ? state.sort : "lastSeen",
    dir: state.dir === "asc" ? "asc" : "desc",
    q: state.q?.trim(),
    stale: state.stale === "true" || state.stale === "false" ? state.stale : "",
    patch: ["upToDate", "pending", "unknown"].includes(state.patch) ? state.patch : "",
    os: state.os?.trim(),
    tool: state.tool,
    browser: state.browser,
    extension: state.extension,
    extensionId: state.extension ? state.extensionId : "",
    limit: state.limit,
    cursor: state.cursor,
  });
}

/** Clicking a column: the same column flips its direction, another starts descending. */
export function nextSort(state, column) {
  if (state.sort === column) return { sort: column, dir: state.dir === "asc" ? "desc" : "asc" };
  return { sort: column, dir: column === "lastSeen" ? "desc" : "asc" };
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

/**
 * The alerts list query for the filter form: days (YYYY-MM-DD, UTC); the first
 * starts at midnight, the last is sent bare so the server includes all of it.
 */
export function alertsQuery(filters) {
  return buildQuery({
    from: DAY.test(filters.from ?? "") ? `${filters.from}T00:00:00Z` : "",
    to: DAY.test(filters.to ?? "") ? filters.to : "",
    level: filters.level,
    threat: /^\d+$/.test(String(filters.threat ?? "")) ? filters.threat : "",
    device: /^\d+$/.test(String(filters.device ?? "")) ? filters.device : "",
    action: filters.action,
    limit: filters.limit,
    cursor: filters.cursor,
  });
}

export const ROUTES = ["overview", "installs", "policy", "devices", "inventory", "alerts", "password"];

/**
 * "#/devices/12" → { name: "device", id: 12 }; "#/alerts?device=12" →
 * { name: "alerts", params: { device: "12" } }; anything unknown → the overview.
 */
export function parseRoute(hash) {
  const [path, search = ""] = String(hash ?? "").replace(/^#\/?/, "").split("?");
  const parts = path.split("/");
  const name = ROUTES.includes(parts[0]) ? parts[0] : "overview";
  if (name === "devices" && /^\d+$/.test(parts[1] ?? "")) return { name: "device", id: Number(parts[1]) };
  if ((name === "alerts" || name === "devices") && search) return { name, params: Object.fromEntries(new URLSearchParams(search)) };
  return { name };
}
