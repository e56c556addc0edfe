// Alerts: what the guard reported, newest first, filtered and paged by the server.
// Never any prompt text: the devices send a short hash of the matched span,
// which the page describes honestly (HASH_NOTE).
import { el, fill } from "../dom.js";
import { ALERT_LEVELS, BLOCKED_LEVEL_NOTE, HASH_NOTE, formatDateTime, levelLabel, shortHash } from "../format.js";
import { threatName } from "../policy-model.js";
import { alertsQuery } from "../query.js";
import { actionChip, createPager, field, levelChip, pageHead, select, table } from "../ui.js";

const PAGE_SIZE = 50;

export const ALERT_COLUMNS = [
  { label: "Time", class: "time" },
  { label: "Device" },
  { label: "User" },
  { label: "Threat" },
  { label: "Risk" },
  { label: "Action" },
  { label: "Stage", class: "nowrap" },
  { label: "Tool" },
  { label: "Content hash", class: "mono" },
];

/** Table rows for alert records; threat names come from the catalogue. */
export function alertRows(ctx, items) {
  const { doc } = ctx;
  const threats = new Map((ctx.catalogue?.threats ?? []).map((t) => [Number(t.id), t]));
  return items.map((a) => {
    const threat = threats.get(Number(a.threatId));
    const threatLabel = Number(a.threatId) === 0 ? "Content category" : threat ? threatName(threat) : `Threat ${a.threatId}`;
    return [
      formatDateTime(a.at),
      a.deviceId !== undefined && a.deviceId !== null
        ? el(doc, "a", { href: `#/devices/${Number(a.deviceId)}` }, a.device ?? `device ${a.deviceId}`)
        : a.device ?? "",
      a.user ?? "",
      el(doc, "span", { class: "threat-cell" }, el(doc, "span", {}, `${a.threatId} · ${threatLabel}`), el(doc, "span", { class: "sub" }, String(a.category ?? ""))),
      levelChip(doc, a.riskLevel),
      actionChip(doc, a.action),
      a.stage ?? "",
      a.tool ?? "",
      el(doc, "span", { title: String(a.contentHash ?? "") }, shortHash(a.contentHash)),
    ];
  });
}

/** Why a filter as typed is not applied; nothing when every one is. */
export function alertFilterProblems(filters) {
  const out = [];
  const device = String(filters.device ?? "").trim();
  if (device && !/^\d+$/.test(device))
    out.push(`“${device}” is not a device id (a number, as on a device's page): the device filter is not applied.`);
  const threat = String(filters.threat ?? "").trim();
  if (threat && !/^\d+$/.test(threat)) out.push(`“${threat}” is not a threat id: the threat filter is not applied.`);
  return out;
}

/** `params` preset filters, e.g. { device: "12" } from a device's page. */
export async function renderAlerts(ctx, root, params = {}) {
  const { doc, api, tenantId, catalogue } = ctx;
  const filters = { from: "", to: "", level: "", threat: "", device: "", action: "" };
  for (const name of Object.keys(filters)) if (typeof params[name] === "string") filters[name] = params[name];
  const list = el(doc, "div", { class: "table-slot", id: "alerts-table" });
  const status = el(doc, "div", { class: "status-slot" });

  const pager = createPager(doc, {
    status,
    fetch: (cursor) => api.alerts(tenantId, alertsQuery({ ...filters, limit: PAGE_SIZE, cursor })),
    render: (answer) => fill(doc, list, table(doc, ALERT_COLUMNS, alertRows(ctx, answer?.items ?? []), { empty: "No alerts match." })),
  });

  // A filter the server cannot apply says so instead of being dropped quietly.
  const problem = el(doc, "div", { class: "filter-problem", id: "alert-filter-problem", role: "status" });
  const showProblems = () => fill(doc, problem, alertFilterProblems(filters).join(" "));
  const onChange = (name) => (e) => {
    filters[name] = e.target.value;
    showProblems();
    pager.reset();
  };
  const threats = (catalogue?.threats ?? []).map((t) => [String(t.id), `${t.id} · ${threatName(t)}`]);
  const actions = (catalogue?.actions ?? ["disabled", "alert", "notify", "block"]).map((a) => [a, a]);
  // One control per filter: its label, the element and its attributes.
  const input = (name, attrs) => el(doc, "input", { id: `alert-${name}`, value: filters[name], ...attrs, on: { change: onChange(name) } });
  const choice = (name, options) => select(doc, [["", "Any"], ...options], filters[name], { id: `alert-${name}`, on: { change: onChange(name) } });
  const controls = [
    field(doc, "From (day, UTC)", input("from", { type: "date" })),
    field(doc, "To (day, UTC)", input("to", { type: "date" })),
    field(doc, "Risk level", choice("level", ALERT_LEVELS.map((l) => [l, levelLabel(l)]))),
    field(doc, "Threat", choice("threat", [["0", "0 · Content category"], ...threats])),
    field(doc, "Device id (a number)", input("device", { type: "text", inputmode: "numeric", placeholder: "any", size: 6, "aria-describedby": "alert-filter-problem" })),
    field(doc, "Policy action at receipt", choice("action", actions)),
  ];

  fill(
    doc,
    root,
    pageHead(doc, "Alerts"),
    el(doc, "p", { class: "lead", id: "hash-note" }, "Times are UTC. ", HASH_NOTE),
    el(doc, "p", { class: "hint" }, BLOCKED_LEVEL_NOTE),
    el(doc, "div", { class: "filters" }, controls),
    problem,
    status,
    list,
    pager.node,
  );
  showProblems();
  await pager.reset();
}
