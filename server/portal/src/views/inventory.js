// Fleet inventory: every AI tool, browser and extension on the tenant's
// devices with how many devices have it; each entry opens the devices that
// have it, and each list exports as CSV.
import { el, fill } from "../dom.js";
import { downloadCsv, toCsv } from "../csv.js";
import { buildQuery } from "../query.js";
import { cardSection, notice, pageHead, table } from "../ui.js";

export const INVENTORY_LISTS = [
  { kind: "tool", title: "AI tools", id: "inventory-tools", file: "ai-tools.csv" },
  { kind: "extension", title: "Browser extensions", id: "inventory-extensions", file: "extensions.csv" },
  { kind: "browser", title: "Browsers", id: "inventory-browsers", file: "browsers.csv" },
];

/** The devices list's address for one entry. */
export function devicesHref(entry) {
  const params = entry.kind === "extension" ? { extension: entry.name, extensionId: entry.id ?? "" } : { [entry.kind]: entry.name };
  return `#/devices${buildQuery(params)}`;
}

function columns(kind) {
  if (kind === "extension") return [{ label: "Extension" }, { label: "Id", class: "mono" }, { label: "Devices", class: "num" }, { label: "Broad access on", class: "num" }];
  return [{ label: kind === "tool" ? "AI tool" : "Browser" }, { label: "Devices", class: "num" }];
}

function csvRows(kind, items) {
  if (kind === "extension")
    return { header: ["Extension", "Id", "Devices", "Broad access on"], rows: items.map((x) => [x.name, x.id, x.devices, x.broadDevices]) };
  return { header: [kind === "tool" ? "AI tool" : "Browser", "Devices"], rows: items.map((x) => [x.name, x.devices]) };
}

function rows(doc, kind, items) {
  return items.map((x) => {
    const link = el(doc, "a", { href: devicesHref(x) }, String(x.name ?? ""));
    if (kind !== "extension") return [link, String(x.devices ?? 0)];
    const broad = Number(x.broadDevices) || 0;
    return [link, String(x.id ?? ""), String(x.devices ?? 0), broad > 0 ? el(doc, "span", { class: "broad-chip" }, String(broad)) : "0"];
  });
}

export async function renderInventory(ctx, root) {
  const { doc, api, tenantId } = ctx;
  const sections = await Promise.all(
    INVENTORY_LISTS.map(async (list) => {
      let answer;
      try {
        answer = await api.inventory(tenantId, list.kind);
      } catch (error) {
        return cardSection(doc, { title: list.title, id: list.id }, notice(doc, error.message, "error"));
      }
      const items = answer?.items ?? [];
      const exportButton = el(doc, "button", { type: "button", class: "secondary small", id: `${list.id}-csv`, on: { click: () => {
        const { header, rows: data } = csvRows(list.kind, items);
        downloadCsv(doc, list.file, toCsv(header, data));
      } } }, "Export CSV");
      return cardSection(
        doc,
        { title: list.title, id: list.id },
        el(doc, "div", { class: "section-tools" }, el(doc, "span", { class: "hint" }, `${items.length} found${answer?.truncated ? " (the first ones only)" : ""}`), exportButton),
        table(doc, columns(list.kind), rows(doc, list.kind, items), { empty: "None reported yet." }),
      );
    }),
  );
  fill(
    doc,
    root,
    pageHead(doc, "Inventory"),
    el(doc, "p", { class: "lead" }, "What the devices reported in their latest full report. Choose an entry to see the devices that have it."),
    sections,
  );
}
