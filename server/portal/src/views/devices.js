// Devices: the tenant's devices, sorted, filtered and paged by the server.
import { el, fill } from "../dom.js";
import { formatAge, formatDateTime, patchLabel } from "../format.js";
import { downloadCsv, toCsv } from "../csv.js";
import { devicesQuery, nextSort } from "../query.js";
import { createPager, field, pageHead, select, table } from "../ui.js";

const PAGE_SIZE = 50;

const COLUMNS = [
  { label: "User", sort: "user" },
  { label: "Device", sort: "device" },
  { label: "OS", sort: "os" },
  { label: "App", sort: "appVersion" },
  { label: "Last seen", sort: "lastSeen" },
  { label: "Patches", sort: "patch" },
  { label: "Other AI tools", sort: "tools", class: "num" },
  { label: "Broad extensions", sort: "extensions", class: "num" },
];

// The filters a link may preset (from the inventory, e.g. "#/devices?tool=Cursor").
const PRESETS = ["q", "stale", "patch", "os", "tool", "browser", "extension", "extensionId"];
const EXPORT_PAGE = 200;
const MAX_EXPORT = 100000;

const CSV_HEADER = ["User", "Device", "OS", "OS version", "App version", "Last seen", "Patches", "Other AI tools", "Broad extensions"];

function csvRow(d) {
  return [d.user, d.device, d.os, d.osVersion, d.appVersion, d.lastSeen, patchLabel(d.patch).text, d.otherTools ?? 0, d.broadExtensions ?? 0];
}

/** The inventory entry a state filters by, as "AI tool “Cursor”"; "" for none. */
export function entryFilterLabel(state) {
  if (state.tool) return `AI tool “${state.tool}”`;
  if (state.browser) return `browser “${state.browser}”`;
  if (state.extension) return `extension “${state.extension}”${state.extensionId ? ` (${state.extensionId})` : ""}`;
  return "";
}

export async function renderDevices(ctx, root, params = {}) {
  const { doc, api, tenantId } = ctx;
  const state = { sort: "lastSeen", dir: "desc", q: "", stale: "", patch: "", os: "", tool: "", browser: "", extension: "", extensionId: "" };
  for (const name of PRESETS) if (typeof params[name] === "string") state[name] = params[name];
  const list = el(doc, "div", { class: "table-slot", id: "devices-table" });
  const total = el(doc, "span", { class: "total" });
  const status = el(doc, "div", { class: "status-slot" });

  const pager = createPager(doc, {
    status,
    fetch: (cursor) => api.devices(tenantId, devicesQuery({ ...state, limit: PAGE_SIZE, cursor })),
    render,
  });

  function render(answer) {
    const items = answer?.items ?? [];
    fill(doc, total, typeof answer?.total === "number" ? `${answer.total} device${answer.total === 1 ? "" : "s"}` : "");
    fill(
      doc,
      list,
      table(
        doc,
        COLUMNS,
        items.map((d) => {
          const patch = patchLabel(d.patch);
          return [
            d.user ?? "",
            el(doc, "a", { href: `#/devices/${Number(d.id)}`, class: "device-link" }, d.device ?? `device ${d.id}`),
            [d.os ?? "", " ", d.osVersion ?? ""],
            d.appVersion ?? "",
            el(
              doc,
              "span",
              { title: formatDateTime(d.lastSeen) },
              formatAge(d.lastSeen, ctx.now()),
              d.stale ? el(doc, "span", { class: "stale-chip" }, "stale") : "",
            ),
            el(doc, "span", { class: `patch ${patch.kind}` }, patch.text),
            String(d.otherTools ?? 0),
            Number(d.broadExtensions) > 0 ? el(doc, "span", { class: "warn-count" }, String(d.broadExtensions)) : String(d.broadExtensions ?? 0),
          ];
        }),
        {
          sortState: state,
          onSort: (column) => {
            Object.assign(state, nextSort(state, column));
            pager.reset();
          },
          empty: "No devices match.",
          rowAttrs: (i) => ({ class: items[i].stale ? "stale" : "", "data-device": items[i].id }),
        },
      ),
    );
  }

  let searchTimer = null;
  const search = el(doc, "input", { type: "search", id: "device-search", value: state.q, placeholder: "User or device name", on: { input: (e) => {
    state.q = e.target.value;
    ctx.clock.clearTimeout(searchTimer);
    searchTimer = ctx.clock.setTimeout(() => pager.reset(), 250);
  } } });
  const staleSelect = select(doc, [["", "All"], ["true", "Stale only"], ["false", "Active only"]], state.stale, { id: "device-stale", on: { change: (e) => {
    state.stale = e.target.value;
    pager.reset();
  } } });
  const patchSelect = select(doc, [["", "Any"], ["upToDate", "Up to date"], ["pending", "Updates pending"], ["unknown", "Unknown"]], state.patch, { id: "device-patch", on: { change: (e) => {
    state.patch = e.target.value;
    pager.reset();
  } } });

  const osInput = el(doc, "input", { type: "text", id: "device-os", value: state.os, placeholder: "any, e.g. macos", size: 10, on: { change: (e) => {
    state.os = e.target.value;
    pager.reset();
  } } });
  // Tools and extensions to choose from: the tenant's inventory.
  const [tools, extensions] = await Promise.all(
    ["tool", "extension"].map((kind) => api.inventory?.(tenantId, kind).then((a) => a?.items ?? []).catch(() => []) ?? []),
  );
  const entryValue = state.tool ? `tool\n${state.tool}` : state.extension ? `extension\n${state.extension}\n${state.extensionId}` : state.browser ? `browser\n${state.browser}` : "";
  const entryOptions = [
    ["", "Any"],
    ...tools.map((t) => [`tool\n${t.name}`, `AI tool: ${t.name} (${t.devices})`]),
    ...extensions.map((x) => [`extension\n${x.name}\n${x.id ?? ""}`, `Extension: ${x.name} (${x.devices})`]),
  ];
  if (entryValue && !entryOptions.some(([v]) => v === entryValue)) entryOptions.push([entryValue, entryFilterLabel(state)]);
  const entrySelect = select(doc, entryOptions, entryValue, { id: "device-has", on: { change: (e) => {
    const [kind = "", name = "", id = ""] = e.target.value.split("\n");
    Object.assign(state, { tool: "", browser: "", extension: "", extensionId: "" });
    if (kind === "extension") Object.assign(state, { extension: name, extensionId: id });
    else if (kind) state[kind] = name;
    pager.reset();
  } } });

  const exportStatus = el(doc, "span", { class: "hint", id: "devices-export-status" });
  async function exportCsv() {
    const rows = [];
    let cursor = null;
    fill(doc, exportStatus, "Exporting…");
    try {
      do {
        const page = await api.devices(tenantId, devicesQuery({ ...state, limit: EXPORT_PAGE, cursor }));
        rows.push(...(page?.items ?? []).map(csvRow));
        cursor = page?.next ?? null;
      } while (cursor && rows.length < MAX_EXPORT);
      downloadCsv(doc, "devices.csv", toCsv(CSV_HEADER, rows));
      fill(doc, exportStatus, `${rows.length} devices exported.`);
    } catch (error) {
      fill(doc, exportStatus, `Export failed: ${error.message}`);
    }
  }

  fill(
    doc,
    root,
    pageHead(doc, "Devices", total, el(doc, "button", { type: "button", class: "secondary small", id: "devices-csv", on: { click: exportCsv } }, "Export CSV"), exportStatus),
    el(
      doc,
      "div",
      { class: "filters" },
      field(doc, "Search", search),
      field(doc, "Seen", staleSelect),
      field(doc, "OS patches", patchSelect),
      field(doc, "OS (exact name)", osInput),
      field(doc, "Has", entrySelect),
    ),
    status,
    list,
    pager.node,
  );
  await pager.reset();
}
