// One device: identity, full posture (AI tools, browsers and extensions with
// the broad-access flag, pending OS updates with titles) and recent alerts.
import { el, fill } from "../dom.js";
import { formatAge, formatDateTime, patchLabel } from "../format.js";
import { cardSection, notice, pageHead, table } from "../ui.js";
import { alertRows, ALERT_COLUMNS } from "./alerts.js";

const list = (value) => (Array.isArray(value) ? value : []);

// A device may list a hundred updates or more: the count shows, the titles
// open on demand, so the browsers and alerts below stay in reach.
function updateTitles(doc, titles) {
  if (!titles.length) return "";
  return el(
    doc,
    "details",
    { class: "update-titles", id: "update-titles" },
    el(doc, "summary", {}, `Show the ${titles.length} update ${titles.length === 1 ? "title" : "titles"}`),
    el(doc, "ul", {}, titles.map((t) => el(doc, "li", {}, String(t)))),
  );
}

export async function renderDevice(ctx, root, id) {
  const { doc, api, tenantId } = ctx;
  let answer;
  try {
    answer = await api.device(tenantId, id);
  } catch (error) {
    fill(doc, root, el(doc, "a", { href: "#/devices", class: "back" }, "‹ Devices"), notice(doc, error.status === 404 ? "No such device in this tenant." : error.message, "error"));
    return;
  }
  const d = answer?.device ?? {};
  const posture = answer?.posture ?? null;
  const patches = answer?.patches ?? null;
  const patch = patchLabel(d.patch);

  const facts = [
    ["User", d.user],
    ["Device", d.device],
    ["Operating system", `${d.os ?? ""} ${d.osVersion ?? ""}`.trim()],
    ["Platform", [d.platform, d.arch].filter(Boolean).join(" · ")],
    ["App version", d.appVersion],
    ["Client id", d.clientId],
    ["Last seen", `${formatDateTime(d.lastSeen)} (${formatAge(d.lastSeen, ctx.now())})`],
    ["Last full report", formatDateTime(answer?.reportedAt)],
  ];

  const tools = list(posture?.tools);
  const browsers = list(posture?.browsers);
  const titles = list(patches?.titles);

  fill(
    doc,
    root,
    el(doc, "a", { href: "#/devices", class: "back" }, "‹ Devices"),
    pageHead(
      doc,
      el(doc, "h2", { id: "device-title" }, d.device ?? `Device ${id}`),
      d.stale ? el(doc, "span", { class: "stale-chip" }, "stale: not seen for three poll intervals") : "",
    ),
    cardSection(doc, {}, el(doc, "dl", { class: "facts" }, facts.map(([k, v]) => [el(doc, "dt", {}, k), el(doc, "dd", {}, v ? String(v) : "—")]))),
    el(
      doc,
      "div",
      { class: "two-col" },
      cardSection(
        doc,
        { title: "Other AI tools", id: "device-tools" },
        posture === null
          ? el(doc, "p", { class: "hint" }, "No full report from this device yet.")
          : tools.length
            ? el(doc, "div", { class: "chips" }, tools.map((t) => el(doc, "span", { class: "tool-chip" }, String(t))))
            : el(doc, "p", { class: "hint" }, "None detected."),
      ),
      cardSection(
        doc,
        { title: "OS updates", id: "device-patches" },
        el(doc, "p", {}, el(doc, "span", { class: `patch ${patch.kind}` }, patch.text)),
        updateTitles(doc, titles),
      ),
    ),
    cardSection(
      doc,
      { title: "Browsers and extensions", id: "device-browsers" },
      browsers.length === 0
        ? el(doc, "p", { class: "hint" }, "No browsers reported.")
        : browsers.map((b) =>
            el(
              doc,
              "div",
              { class: "browser" },
              el(doc, "h4", {}, String(b?.browser ?? "Browser"), el(doc, "span", { class: "count" }, ` ${list(b?.extensions).length} extensions`)),
              table(
                doc,
                [{ label: "Extension" }, { label: "Access" }],
                list(b?.extensions).map((x) => [
                  String(x?.name ?? ""),
                  x?.broad === true ? el(doc, "span", { class: "broad-chip" }, "Broad access") : el(doc, "span", { class: "muted" }, "Limited"),
                ]),
                { empty: "No extensions." },
              ),
            ),
          ),
    ),
    cardSection(
      doc,
      {
        title: pageHead(
          doc,
          el(doc, "h3", {}, "Recent alerts"),
          el(doc, "a", { href: `#/alerts?device=${Number(id)}` }, "All alerts of this device ›"),
        ),
        id: "device-alerts",
      },
      table(doc, ALERT_COLUMNS, alertRows(ctx, list(answer?.alerts)), { empty: "No alerts from this device." }),
    ),
  );
}
