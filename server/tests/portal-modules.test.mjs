// The portal's pure modules: formatting, query strings and routes, the policy
// editor's model and the chart columns. Tables of named cases.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { formatAge, formatDateTime, patchLabel, shortHash, signInError } from "../portal/src/format.js";
import { alertsQuery, buildQuery, devicesQuery, nextSort, parseRoute } from "../portal/src/query.js";
import { toCsv } from "../portal/src/csv.js";
import { devicesHref } from "../portal/src/views/inventory.js";
import {
  agentRows,
  allowedFromRows,
  changeValue,
  contentAction,
  describeChange,
  groupThreats,
  moveRow,
  packOn,
  pollValue,
  setAction,
  setOptional,
  setPack,
  threatAction,
} from "../portal/src/policy-model.js";
import { alertColumns, columnsTotal, promptColumns } from "../portal/src/chart-data.js";
import { stackColumns } from "../portal/src/charts.js";

const NOW = Date.parse("2026-12-16T12:00:00Z");

describe("format", () => {
  const cases = [
    ["a time in UTC", () => formatDateTime("2026-12-01T08:05:09Z"), "2026-12-01 08:05 UTC"],
    ["no time", () => formatDateTime(null), "—"],
    ["a time that is not one", () => formatDateTime("yesterday"), "—"],
    ["seconds ago", () => formatAge("2026-12-16T11:59:30Z", NOW), "just now"],
    ["minutes ago", () => formatAge("2026-12-16T11:55:00Z", NOW), "5 min ago"],
    ["hours ago", () => formatAge("2026-12-16T09:00:00Z", NOW), "3 h ago"],
    ["days ago", () => formatAge("2026-12-04T12:00:00Z", NOW), "12 d ago"],
    ["a clock ahead of ours", () => formatAge("2026-12-16T12:05:00Z", NOW), "just now"],
    ["never seen", () => formatAge(null, NOW), "never"],
    ["patches up to date", () => patchLabel({ upToDate: true, pending: 0 }), { text: "Up to date", kind: "ok" }],
    ["patches pending", () => patchLabel({ upToDate: false, pending: 3 }), { text: "3 pending", kind: "warn" }],
    ["patches pending, count unknown", () => patchLabel({ upToDate: false, pending: null }), { text: "Updates pending", kind: "warn" }],
    ["patch state unknown", () => patchLabel({ upToDate: null, pending: null }), { text: "Unknown", kind: "unknown" }],
    ["no patch record", () => patchLabel(undefined), { text: "Unknown", kind: "unknown" }],
    ["a long hash", () => shortHash("0123456789abcdef0123"), "0123456789ab…"],
    ["a short hash", () => shortHash("abc"), "abc"],
    ["not a hash", () => shortHash(12), ""],
  ];
  for (const [name, run, expected] of cases) test(name, () => assert.deepEqual(run(), expected));
});

describe("sign-in errors", () => {
  const cases = [
    ["wrong password", 401, { error: "invalid name or password" }, "invalid name or password"],
    ["slowed down for seconds", 429, { error: "too many failed sign-ins", retryAfterSeconds: 42 }, "too many failed attempts; try again in 42 s"],
    ["slowed down for minutes", 429, { error: "too many failed sign-ins", retryAfterSeconds: 600 }, "too many failed attempts; try again in 10 min"],
    ["throttled address", 429, {}, "too many attempts from this address; wait a minute and try again"],
    ["anything else: the server's words", 403, { error: "forbidden" }, "forbidden"],
    ["anything else without words", 500, null, "sign-in failed (500)"],
  ];
  for (const [name, status, body, expected] of cases) test(name, () => assert.equal(signInError(status, body), expected));
});

describe("queries and routes", () => {
  const cases = [
    ["empty values left out", () => buildQuery({ a: "", b: null, c: undefined, d: 0 }), "?d=0"],
    ["nothing at all", () => buildQuery({}), ""],
    ["text is encoded", () => buildQuery({ q: "a&b=c #x" }), "?q=a%26b%3Dc+%23x"],
    ["devices: defaults", () => devicesQuery({}), "?sort=lastSeen&dir=desc"],
    [
      "devices: every filter",
      () => devicesQuery({ sort: "user", dir: "asc", q: " ann ", stale: "true", patch: "pending", limit: 50, cursor: "c1" }),
      "?sort=user&dir=asc&q=ann&stale=true&patch=pending&limit=50&cursor=c1",
    ],
    ["devices: unknown sort and filters dropped", () => devicesQuery({ sort: "id;drop", stale: "maybe", patch: "x" }), "?sort=lastSeen&dir=desc"],
    ["sort: same column flips", () => nextSort({ sort: "user", dir: "asc" }, "user"), { sort: "user", dir: "desc" }],
    ["sort: new column ascending", () => nextSort({ sort: "user", dir: "desc" }, "device"), { sort: "device", dir: "asc" }],
    ["sort: last seen starts newest first", () => nextSort({ sort: "user", dir: "asc" }, "lastSeen"), { sort: "lastSeen", dir: "desc" }],
    [
      "alerts: days become a UTC range (a bare \"to\" day is included whole)",
      () => alertsQuery({ from: "2026-12-01", to: "2026-12-07", level: "High", threat: "15", device: "3", action: "block" }),
      "?from=2026-12-01T00%3A00%3A00Z&to=2026-12-07&level=High&threat=15&device=3&action=block",
    ],
    ["alerts: malformed ids and days dropped", () => alertsQuery({ from: "1 Dec", threat: "1 OR 1=1", device: "-3" }), ""],
    ["alerts: threat 0 (content) kept", () => alertsQuery({ threat: "0" }), "?threat=0"],
    ["route: default", () => parseRoute(""), { name: "overview" }],
    ["route: unknown", () => parseRoute("#/nowhere"), { name: "overview" }],
    ["route: a screen", () => parseRoute("#/policy"), { name: "policy" }],
    ["route: a device", () => parseRoute("#/devices/42"), { name: "device", id: 42 }],
    ["route: a device id that is not a number", () => parseRoute("#/devices/abc"), { name: "devices" }],
    ["route: alerts with preset filters", () => parseRoute("#/alerts?device=12&level=High"), { name: "alerts", params: { device: "12", level: "High" } }],
  ];
  for (const [name, run, expected] of cases) test(name, () => assert.deepEqual(run(), expected));
});

describe("policy model", () => {
  const catalogue = {
    threats: [
      { id: 15, threat: "Privacy violation", category: "Information & Privacy", riskLevel: "High" },
      { id: 2, threat: "Prompt injection", category: "Prompt Injection", riskLevel: "Critical" },
      { id: 1, threat: "Data leak", category: "Information & Privacy", riskLevel: "Critical" },
    ],
    contentCategories: [{ id: "sexual", label: "Sexual / explicit" }],
  };

  test("threats grouped by category in first-seen order, by id within", () => {
    assert.deepEqual(
      groupThreats(catalogue.threats).map((g) => [g.category, g.threats.map((t) => t.id)]),
      [["Information & Privacy", [1, 15]], ["Prompt Injection", [2]]],
    );
  });

  const actionCases = [
    ["unset threat notifies", () => threatAction({}, 3), "notify"],
    ["set threat", () => threatAction({ threatPolicy: { 3: "block" } }, 3), "block"],
    ["unset content category is disabled", () => contentAction({}, "sexual"), "disabled"],
    ["set content category", () => contentAction({ contentPolicy: { sexual: "alert" } }, "sexual"), "alert"],
    ["setAction creates the map", () => setAction({}, "threatPolicy", 15, "block"), { threatPolicy: { 15: "block" } }],
    ["an emptied field removes the member", () => setOptional({ posture: "Strict" }, "posture", ""), {}],
    ["a field sets the member", () => setOptional({}, "policyName", "Acme"), { policyName: "Acme" }],
    ["poll: a number", () => pollValue(" 120 "), 120],
    ["poll: empty", () => pollValue(""), ""],
    ["poll: not a number stays text for the server to refuse", () => pollValue("soon"), "soon"],
  ];
  for (const [name, run, expected] of actionCases) test(name, () => assert.deepEqual(run(), expected));

  const tools = ["claude", "codex", "copilot"];
  const agentCases = [
    ["allowed first in the policy's order", { allowedTools: ["copilot", "claude"] }, ["copilot+", "claude+", "codex-"]],
    ["none allowed", {}, ["claude-", "codex-", "copilot-"]],
    ["unknown ids ignored", { allowedTools: ["vim", "codex"] }, ["codex+", "claude-", "copilot-"]],
  ];
  for (const [name, policy, expected] of agentCases) {
    test(`agents: ${name}`, () => assert.deepEqual(agentRows(policy, tools).map((r) => r.id + (r.allowed ? "+" : "-")), expected));
  }

  test("agents: moving keeps the ticked ones in the new order", () => {
    const rows = agentRows({ allowedTools: ["claude", "codex"] }, tools);
    assert.deepEqual(allowedFromRows(moveRow(rows, 1, -1)), ["codex", "claude"]);
    assert.equal(moveRow(rows, 0, -1), rows, "the first cannot move up");
    assert.equal(moveRow(rows, 2, 1), rows, "the last cannot move down");
  });

  const changeCases = [
    ["a threat", { path: "threatPolicy.15", from: "notify", to: "block" }, { what: "Threat 15", detail: "Privacy violation (Information & Privacy)", from: "notify", to: "block" }],
    ["an unknown threat, unset before", { path: "threatPolicy.99", from: null, to: "block" }, { what: "Threat 99", detail: "", from: "notify (default)", to: "block" }],
    ["a content category, unset before", { path: "contentPolicy.sexual", from: null, to: "block" }, { what: "Content category", detail: "Sexual / explicit", from: "disabled (default)", to: "block" }],
    ["a poll interval removed", { path: "pollSeconds", from: 60, to: null }, { what: "Poll interval (seconds)", detail: "", from: "60", to: "(not set)" }],
    ["the agents' order", { path: "allowedTools", from: ["claude", "codex"], to: ["codex", "claude"] }, { what: "Allowed agents", detail: "", from: "claude → codex", to: "codex → claude" }],
    ["the poll interval", { path: "pollSeconds", from: 60, to: 300 }, { what: "Poll interval (seconds)", detail: "", from: "60", to: "300" }],
    ["an unknown path as it stands", { path: "<b>x</b>", from: 1, to: 2 }, { what: "<b>x</b>", detail: "", from: "1", to: "2" }],
    ["a detection pack switched on", { path: "detectionPacks", from: null, to: ["extended"] }, { what: "Detection packs", detail: "", from: "(none)", to: "extended" }],
  ];
  for (const [name, change, expected] of changeCases) test(`change: ${name}`, () => assert.deepEqual(describeChange(change, catalogue), expected));

  test("change values: an emptied agent list means all agents", () => assert.equal(changeValue([]), "(none: all agents)"));

  test("detection packs: on adds the name once, the last one off removes the member", () => {
    const policy = { pollSeconds: 60 };
    assert.equal(packOn(policy, "extended"), false);
    setPack(policy, "extended", true);
    setPack(policy, "extended", true);
    assert.deepEqual(policy, { pollSeconds: 60, detectionPacks: ["extended"] });
    assert.equal(packOn(policy, "extended"), true);
    setPack(policy, "extended", false);
    assert.deepEqual(policy, { pollSeconds: 60 });
  });
});

describe("chart columns", () => {
  const perDay = [
    { day: "2026-12-01", Blocked: 2, Critical: 1, High: 2, Medium: 0, Low: 4 },
    { day: "bad", Critical: 9 },
    { day: "2026-12-02", Critical: 0, High: "x", Medium: 3 },
  ];
  test("alerts: one column per level (Blocked first), bad days left out, missing counts are 0", () => {
    const days = [Date.parse("2026-12-01T00:00:00Z") / 1000, Date.parse("2026-12-02T00:00:00Z") / 1000];
    assert.deepEqual(alertColumns(perDay), [days, [2, 0], [1, 0], [2, 0], [0, 3], [4, 0]]);
    assert.equal(columnsTotal(alertColumns(perDay)), 12);
  });
  test("prompts: sent and blocked", () => {
    assert.deepEqual(promptColumns([{ day: "2026-12-01", sent: 5, blocked: 2 }]).slice(1), [[5], [2]]);
  });
  test("stacking: each level includes the ones after it", () => {
    assert.deepEqual(stackColumns([[0, 1], [1, 0], [2, 1], [3, 0]]), [[0, 1], [6, 1], [5, 1], [3, 0]]);
  });
  test("no data", () => assert.deepEqual(alertColumns(undefined), [[], [], [], [], [], []]));
});

describe("CSV export", () => {
  const cases = [
    ["plain cells", [["Cursor", 2]], "AI tool,Devices\r\nCursor,2\r\n"],
    ["commas, quotes and line breaks are quoted", [['a,b "c"\nd', 1]], 'AI tool,Devices\r\n"a,b ""c""\nd",1\r\n'],
    ["a formula from a device is kept as text", [["=HYPERLINK(\"x\")", 1], ["+1", 2], ["-1", 3], ["@SUM(A1)", 4]], "AI tool,Devices\r\n\"'=HYPERLINK(\"\"x\"\")\",1\r\n'+1,2\r\n'-1,3\r\n'@SUM(A1),4\r\n"],
    ["empty values", [[null, undefined]], "AI tool,Devices\r\n,\r\n"],
  ];
  for (const [name, rows, expected] of cases) test(name, () => assert.equal(toCsv(["AI tool", "Devices"], rows), expected));
});

describe("inventory links and device filters", () => {
  const cases = [
    ["a tool", () => devicesHref({ kind: "tool", name: "Cursor" }), "#/devices?tool=Cursor"],
    ["an extension by name and id", () => devicesHref({ kind: "extension", name: "Grammarly & co", id: "kbf" }), "#/devices?extension=Grammarly+%26+co&extensionId=kbf"],
    ["a browser", () => devicesHref({ kind: "browser", name: "Chrome" }), "#/devices?browser=Chrome"],
    ["a devices route keeps its filters", () => parseRoute("#/devices?tool=Cursor&os=macos"), { name: "devices", params: { tool: "Cursor", os: "macos" } }],
    ["the devices query carries the entry and the OS", () => devicesQuery({ tool: "Cursor", os: " macos " }), "?sort=lastSeen&dir=desc&os=macos&tool=Cursor"],
    ["an extension id only with an extension", () => devicesQuery({ extensionId: "x" }), "?sort=lastSeen&dir=desc"],
    ["the inventory route", () => parseRoute("#/inventory"), { name: "inventory" }],
  ];
  for (const [name, run, expected] of cases) test(name, () => assert.deepEqual(run(), expected));
});
