// Devices: the tenant's devices, sorted, filtered and paged by the server.
import { el, fill } from "../dom.js";
import { formatAge, formatDateTime, patchLabel } from "../format.js";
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

export async function renderDevices(ctx, root) {
  const { doc, api, tenantId } = ctx;
  const state = { sort: "lastSeen", dir: "desc", q: "", stale: "", patch: "" };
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
  const search = el(doc, "input", { type: "search", id: "device-search", placeholder: "User or device name", on: { input: (e) => {
    state.q = e.target.value;
    ctx.clock.clearTimeout(searchTimer);
    searchTimer = ctx.clock.setTimeout(() => pager.reset(), 250);
  } } });
  const staleSelect = select(doc, [["", "All"], ["true", "Stale only"], ["false", "Active only"]], "", { id: "device-stale", on: { change: (e) => {
    state.stale = e.target.value;
    pager.reset();
  } } });
  const patchSelect = select(doc, [["", "Any"], ["upToDate", "Up to date"], ["pending", "Updates pending"], ["unknown", "Unknown"]], "", { id: "device-patch", on: { change: (e) => {
    state.patch = e.target.value;
    pager.reset();
  } } });

  fill(
    doc,
    root,
    pageHead(doc, "Devices", total),
    el(doc, "div", { class: "filters" }, field(doc, "Search", search), field(doc, "Seen", staleSelect), field(doc, "OS patches", patchSelect)),
    status,
    list,
    pager.node,
  );
  await pager.reset();
}
