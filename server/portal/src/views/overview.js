// Overview: alerts per day by risk level and prompts sent vs blocked over the
// last 30 days, and the week's top threats and devices.
import { el, fill } from "../dom.js";
import { ALERT_LEVELS, BLOCKED_LEVEL_NOTE, levelLabel } from "../format.js";
import { alertColumns, columnsTotal, promptColumns } from "../chart-data.js";
import { stackColumns } from "../charts.js";
import { threatName } from "../policy-model.js";
import { cardSection, levelChip, notice, pageHead, table } from "../ui.js";

const DAYS = 30;

/** A table of the chart's numbers under it, for readers that cannot see the drawing. */
function dataTable(doc, id, labels, columns, days) {
  return el(
    doc,
    "details",
    { class: "chart-data", id },
    el(doc, "summary", {}, "Show the numbers"),
    table(
      doc,
      [{ label: "Day" }, ...labels.map((l) => ({ label: l, class: "num" }))],
      days.map((day, i) => [day, ...labels.map((_l, s) => String(columns[s + 1][i]))]),
    ),
  );
}

function chartCard(doc, title, chart, ...below) {
  return cardSection(doc, { title }, chart, ...below);
}

export async function renderOverview(ctx, root) {
  const { doc, api, tenantId, catalogue } = ctx;
  let data;
  try {
    data = await api.overview(tenantId, DAYS);
  } catch (error) {
    fill(doc, root, el(doc, "h2", {}, "Overview"), notice(doc, error.message, "error"));
    return;
  }
  const alerts = alertColumns(data?.alertsPerDay);
  const prompts = promptColumns(data?.promptsPerDay);
  const alertDays = (data?.alertsPerDay ?? []).map((r) => String(r.day));
  const promptDays = (data?.promptsPerDay ?? []).map((r) => String(r.day));
  const blocked = prompts[2].reduce((a, b) => a + b, 0);
  const sent = prompts[1].reduce((a, b) => a + b, 0);
  const critical = alerts[ALERT_LEVELS.indexOf("Critical") + 1].reduce((a, b) => a + b, 0);

  const alertChart = el(doc, "div", { class: "chart", id: "chart-alerts" });
  const promptChart = el(doc, "div", { class: "chart", id: "chart-prompts" });
  const threats = new Map((catalogue?.threats ?? []).map((t) => [Number(t.id), t]));
  // The week the top lists count: today and the six days before it (UTC).
  const weekStart = new Date(ctx.now() - 6 * 86400e3).toISOString().slice(0, 10);

  fill(
    doc,
    root,
    pageHead(
      doc,
      "Overview",
      el(doc, "a", { href: `#/alerts?action=block&from=${weekStart}`, id: "blocked-this-week" }, "Alerts the policy blocked this week ›"),
      el(doc, "span", { class: "hint" }, `Last ${DAYS} days, UTC`),
    ),
    el(
      doc,
      "div",
      { class: "stats" },
      [
        ["Alerts", columnsTotal(alerts), "alerts-total"],
        ["Critical alerts", critical, "critical-total"],
        ["Prompts sent", sent, "sent-total"],
        ["Prompts blocked", blocked, "blocked-total"],
      ].map(([label, value, id]) => el(doc, "div", { class: "stat", id }, el(doc, "div", { class: "stat-value" }, String(value)), el(doc, "div", { class: "stat-label" }, label))),
    ),
    el(
      doc,
      "div",
      { class: "two-col" },
      chartCard(
        doc,
        "Alerts per day by risk level",
        alertChart,
        el(doc, "p", { class: "hint", id: "blocked-level-note" }, BLOCKED_LEVEL_NOTE),
        dataTable(doc, "alerts-data", ALERT_LEVELS.map(levelLabel), alerts, alertDays),
      ),
      chartCard(doc, "Prompts sent vs blocked per day", promptChart, dataTable(doc, "prompts-data", ["sent", "blocked"], prompts, promptDays)),
    ),
    el(
      doc,
      "div",
      { class: "two-col" },
      cardSection(
        doc,
        { title: "Top threats this week", id: "top-threats" },
        table(
          doc,
          [{ label: "Threat" }, { label: "Category" }, { label: "Risk" }, { label: "Alerts", class: "num" }],
          (data?.topThreats ?? []).map((t) => {
            const known = threats.get(Number(t.threatId));
            return [
              el(
                doc,
                "a",
                { href: `#/alerts?threat=${Number(t.threatId)}&from=${weekStart}` },
                `${t.threatId} · ${Number(t.threatId) === 0 ? "Content category" : known ? threatName(known) : "unknown"}`,
              ),
              String(t.category ?? ""),
              known ? levelChip(doc, known.riskLevel) : "",
              String(t.count ?? 0),
            ];
          }),
          { empty: "No alerts this week." },
        ),
      ),
      cardSection(
        doc,
        { title: "Top devices this week", id: "top-devices" },
        table(
          doc,
          [{ label: "Device" }, { label: "User" }, { label: "Alerts", class: "num" }],
          (data?.topDevices ?? []).map((d) => [
            el(doc, "a", { href: `#/devices/${Number(d.deviceId)}` }, d.device ?? `device ${d.deviceId}`),
            d.user ?? "",
            String(d.count ?? 0),
          ]),
          { empty: "No alerts this week." },
        ),
      ),
    ),
  );

  // Charts last: a missing chart library leaves the numbers readable.
  try {
    const width = Math.max(320, Math.floor(alertChart.clientWidth || 560));
    await ctx.chart(alertChart, { labels: ALERT_LEVELS, columns: stackColumns(alerts), raw: alerts, width, bars: true });
    await ctx.chart(promptChart, { labels: ["sent", "blocked"], columns: prompts, width });
  } catch (error) {
    alertChart.append(notice(doc, `Charts unavailable: ${error.message}`, "error"));
  }
}
