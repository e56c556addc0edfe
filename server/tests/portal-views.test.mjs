// The portal's API client and screens with a fake fetch/api and a linkedom
// document: CSRF on changes, the session's end, text-only rendering of device
// values, the one-time token box and the policy editor's save paths.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { parseHTML } from "linkedom";
import { createAdminApi } from "../portal/src/admin-api.js";
import { renderDevice } from "../portal/src/views/device.js";
import { renderDevices } from "../portal/src/views/devices.js";
import { renderInventory } from "../portal/src/views/inventory.js";
import { renderInstalls } from "../portal/src/views/installs.js";
import { renderPolicy } from "../portal/src/views/policy.js";
import { createPager } from "../portal/src/ui.js";
import { createPortal } from "../portal/src/portal.js";
import { createChart } from "../portal/src/charts.js";
import { renderAlerts } from "../portal/src/views/alerts.js";
import { renderOverview } from "../portal/src/views/overview.js";
import { passwordProblem } from "../portal/src/views/password.js";

const HOSTILE = ['<img src=x onerror="window.__pwned=1">', "<script>window.__pwned=1</script>", '"><svg onload=window.__pwned=1>'];

function fakeFetch(answers) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, ...init });
    const [status, body] = answers(url, init) ?? [200, {}];
    return { status, ok: status >= 200 && status < 300, text: async () => (body === undefined ? "" : JSON.stringify(body)) };
  };
  return { fetch, calls };
}

function dom() {
  const { document } = parseHTML("<!doctype html><html><body><div id=root></div></body></html>");
  return { doc: document, root: document.getElementById("root") };
}

const clock = { now: () => Date.parse("2026-12-16T12:00:00Z"), setTimeout: () => 0, clearTimeout: () => {} };

describe("admin API client", () => {
  test("the CSRF token from sign-in goes with changes, never with reads", async () => {
    const { fetch, calls } = fakeFetch((url, init) => (url.endsWith("/session") && init.method === "POST" ? [200, { admin: { name: "a" }, csrf: "c-123" }] : [200, { items: [] }]));
    const api = createAdminApi({ fetch });
    await api.signIn("a", "pw");
    await api.installs(1);
    await api.createInstall(1);
    await api.savePolicy(1, { policyName: "x" }, 3);
    assert.deepEqual(
      calls.map((c) => [c.method, c.url, c.headers["X-CSRF-Token"] ?? null]),
      [
        ["POST", "/admin/api/session", null],
        ["GET", "/admin/api/tenants/1/installs", null],
        ["POST", "/admin/api/tenants/1/installs", "c-123"],
        ["PUT", "/admin/api/tenants/1/policy", "c-123"],
      ],
    );
    assert.deepEqual(JSON.parse(calls[3].body), { policy: { policyName: "x" }, baseVersion: 3 });
  });

  const errorCases = [
    ["the server's words", [409, { error: "the policy was changed by someone else; reload it" }], "the policy was changed by someone else; reload it", 409],
    ["no words", [500, undefined], "request failed (500)", 500],
  ];
  for (const [name, answer, message, status] of errorCases) {
    test(`errors: ${name}`, async () => {
      const api = createAdminApi({ fetch: fakeFetch(() => answer).fetch });
      await assert.rejects(api.policy(1), (e) => e.message === message && e.status === status);
    });
  }

  test("an answer that is not JSON is an error, not a crash", async () => {
    const api = createAdminApi({ fetch: async () => ({ status: 200, ok: true, text: async () => "<html>" }) });
    await assert.rejects(api.policy(1), /not JSON/);
  });

  test("a 401 on a tenant call ends the session; a 401 on sign-in does not", async () => {
    let ended = 0;
    const api = createAdminApi({ fetch: fakeFetch(() => [401, { error: "invalid name or password" }]).fetch, onSignedOut: () => ended++ });
    await assert.rejects(api.signIn("a", "b"), { message: "invalid name or password" });
    assert.equal(ended, 0);
    await assert.rejects(api.devices(1));
    assert.equal(ended, 1);
  });

  test("ids in paths are encoded", async () => {
    const { fetch, calls } = fakeFetch(() => [200, {}]);
    await createAdminApi({ fetch }).device(1, "../../session");
    assert.equal(calls[0].url, "/admin/api/tenants/1/devices/..%2F..%2Fsession");
  });
});

describe("pager", () => {
  test("an older answer arriving after a newer one is dropped", async () => {
    const { doc } = dom();
    const pending = [];
    const shown = [];
    const pager = createPager(doc, {
      fetch: (cursor) => new Promise((resolve) => pending.push(() => resolve({ items: [cursor ?? "first"], next: "c2" }))),
      render: (answer) => shown.push(answer.items[0]),
    });
    const first = pager.reset();
    const second = pager.reset();
    pending[1]();
    await second;
    pending[0]();
    await first;
    assert.deepEqual(shown, ["first"], "rendered once, from the newest request");
  });

  test("next and previous pages send the cursors the server gave", async () => {
    const { doc } = dom();
    const asked = [];
    const pages = { null: { items: [1], next: "b" }, b: { items: [2], next: "c" }, c: { items: [3], next: null } };
    const pager = createPager(doc, { fetch: async (cursor) => (asked.push(cursor), pages[cursor]), render: () => {} });
    await pager.reset();
    await pager.go(1);
    await pager.go(2);
    await pager.go(3);
    await pager.go(1);
    assert.deepEqual(asked, [null, "b", "c", "b"], "no page past the last; back to page 2 with its cursor");
    assert.equal(pager.page, 1);
  });

  test("a failure is shown in the status line", async () => {
    const { doc } = dom();
    const status = doc.createElement("div");
    const pager = createPager(doc, { status, fetch: async () => Promise.reject(new Error("not signed in")), render: () => {} });
    await pager.reset();
    assert.equal(status.textContent, "not signed in");
  });
});

describe("screens", () => {
  test("a device's values with markup read as typed and create no elements", async () => {
    const { doc, root } = dom();
    const [img, script, svg] = HOSTILE;
    const api = {
      device: async () => ({
        device: { id: 7, user: img, device: script, os: svg, osVersion: "1", appVersion: svg, lastSeen: "2026-12-16T11:00:00Z", patch: { upToDate: false, pending: 1 }, clientId: img, platform: script, arch: svg },
        reportedAt: "2026-12-16T11:00:00Z",
        posture: { tools: [img, script], browsers: [{ browser: svg, extensions: [{ name: img, broad: true }, { name: script, broad: false }] }] },
        patches: { upToDate: false, count: 1, titles: [svg] },
        alerts: [{ id: 1, at: "2026-12-16T10:00:00Z", deviceId: 7, device: script, user: img, threatId: 1, category: svg, riskLevel: img, action: script, stage: svg, tool: img, contentHash: script }],
      }),
    };
    await renderDevice({ doc, api, tenantId: 1, catalogue: { threats: [] }, now: clock.now }, root, 7);
    assert.equal(root.querySelectorAll("img, script, svg").length, 0);
    for (const text of HOSTILE) assert.ok(root.textContent.includes(text), `shown as typed: ${text}`);
    assert.equal(root.querySelector("#device-title").textContent, script);
    assert.ok(root.querySelector(".broad-chip"), "the broad extension is flagged");
    assert.equal(root.querySelector(".lvl").className, "lvl unknown", "an unknown level is not taken as a class");
  });

  test("a device's pending updates show as a count, their titles on demand", async () => {
    const { doc, root } = dom();
    const titles = Array.from({ length: 125 }, (_, i) => `Update ${i}`);
    const api = { device: async () => ({ device: { id: 7, patch: { upToDate: false, pending: 125 } }, posture: null, patches: { upToDate: false, count: 125, titles }, alerts: [] }) };
    await renderDevice({ doc, api, tenantId: 1, catalogue: { threats: [] }, now: clock.now }, root, 7);
    const details = root.querySelector("#update-titles");
    assert.equal(details.tagName, "DETAILS");
    assert.equal(details.hasAttribute("open"), false, "closed until asked for");
    assert.equal(details.querySelector("summary").textContent, "Show the 125 update titles");
    assert.equal(details.querySelectorAll("li").length, 125);
  });

  test("a new installation's token is shown once, with its command", async () => {
    const { doc, root } = dom();
    let created = false;
    const api = {
      installs: async () => ({ items: created ? [{ id: 2, createdAt: "2026-12-16T11:00:00Z", lastUsedAt: null, revokedAt: null, createdBy: "alice" }] : [], next: null }),
      createInstall: async () => {
        created = true;
        return { id: 2, token: "tok-secret", createdAt: "2026-12-16T11:00:00Z", enrollCommand: "orvane enroll tok-secret" };
      },
    };
    const ctx = { doc, api, tenantId: 1, clock, now: clock.now, clipboard: null };
    await renderInstalls(ctx, root);
    root.querySelector("#create-install").dispatchEvent(new doc.defaultView.Event("click"));
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(root.querySelector("#new-token").textContent, "tok-secret");
    assert.equal(root.querySelector("#new-enroll-command").textContent, "orvane enroll tok-secret");
    assert.match(root.textContent, /will not be shown again/);
    await renderInstalls(ctx, root);
    assert.ok(!root.textContent.includes("tok-secret"), "gone once the screen is shown again");
    assert.match(root.textContent, /#2/);
  });

  describe("copy buttons", () => {
    const cases = [
      ["with the clipboard API", (written) => ({ writeText: async (t) => written.push(t) }), "Copied", ["tok-1"]],
      ["without it (plain HTTP): selected, not claimed", () => null, "Selected: press Ctrl+C", []],
      ["a refused write: selected, not claimed", () => ({ writeText: async () => Promise.reject(new Error("denied")) }), "Selected: press Ctrl+C", []],
    ];
    for (const [name, clipboardFor, label, expected] of cases) {
      test(name, async () => {
        const { doc, root } = dom();
        const written = [];
        const api = {
          installs: async () => ({ items: [], next: null }),
          createInstall: async () => ({ id: 1, token: "tok-1", createdAt: "2026-12-16T11:00:00Z", enrollCommand: "cmd tok-1" }),
        };
        await renderInstalls({ doc, api, tenantId: 1, clock, now: clock.now, clipboard: clipboardFor(written) }, root);
        root.querySelector("#create-install").dispatchEvent(new doc.defaultView.Event("click"));
        await new Promise((r) => setTimeout(r, 10));
        const button = root.querySelector(".token-box button.copy");
        button.dispatchEvent(new doc.defaultView.Event("click"));
        await new Promise((r) => setTimeout(r, 10));
        assert.equal(button.textContent, label);
        assert.deepEqual(written, expected);
      });
    }
  });

  describe("policy editor save", () => {
    const catalogue = { threats: [{ id: 15, threat: "Privacy", category: "Info", riskLevel: "High" }], contentCategories: [], actions: ["disabled", "alert", "notify", "block"], tools: ["claude", "codex", "copilot"] };
    const refusal = (status, message, body = {}) => Object.assign(new Error(message), { status, body });
    // Each case: what the server does with the save (it holds `version`), the notice, the version shown after.
    const cases = [
      ["saved", (server) => ({ version: (server.version = 4) }), /Saved as version 4/, 4],
      ["someone else saved first", (server) => {
        server.version = 5;
        throw refusal(409, "the policy was changed by someone else; reload it");
      }, /changed by someone else.*latest version is loaded/, 5],
      ["refused", () => {
        throw refusal(400, "invalid policy", { errors: ["pollSeconds: must be a non-negative number"] });
      }, /invalid policy — pollSeconds/, 3],
    ];
    for (const [name, onSave, message, versionAfter] of cases) {
      test(name, async () => {
        const { doc, root } = dom();
        const server = { version: 3 };
        const saved = [];
        const api = {
          policy: async () => ({ version: server.version, policy: { threatPolicy: { 15: "notify" } }, savedAt: "2026-12-16T11:00:00Z", savedBy: "bob" }),
          policyVersions: async () => ({ items: [], next: null }),
          checkPolicy: async (_t, p) => ({ errors: [], changes: [{ path: "threatPolicy.15", from: "notify", to: p.threatPolicy["15"] }] }),
          savePolicy: async (_t, p, base) => {
            saved.push({ p: structuredClone(p), base });
            return onSave(server);
          },
        };
        await renderPolicy({ doc, api, tenantId: 1, catalogue, clock, now: clock.now }, root);
        const selectNode = root.querySelector('tr[data-threat="15"] select');
        // linkedom's select has no value setter: choose the option instead.
        for (const option of selectNode.querySelectorAll("option")) option.toggleAttribute("selected", option.value === "block");
        selectNode.dispatchEvent(new doc.defaultView.Event("change"));
        root.querySelector("#policy-review-btn").dispatchEvent(new doc.defaultView.Event("click"));
        await new Promise((r) => setTimeout(r, 10));
        assert.match(root.querySelector("#policy-review").textContent, /Threat 15.*Privacy.*notify.*block/);
        root.querySelector("#policy-save").dispatchEvent(new doc.defaultView.Event("click"));
        await new Promise((r) => setTimeout(r, 10));
        assert.deepEqual(saved, [{ p: { threatPolicy: { 15: "block" } }, base: 3 }]);
        assert.match(root.querySelector("#policy-status").textContent, message);
        assert.match(root.textContent, new RegExp(`Version ${versionAfter}`));
      });
    }
  });

  test("policy editor: a detection pack is ticked on with its explanation and saved in the policy", async () => {
    const { doc, root } = dom();
    const catalogue = {
      threats: [],
      contentCategories: [],
      detectionPacks: [{ id: "extended", label: "Extended detection", description: "Finds more <b>secrets</b>." }],
    };
    const saved = [];
    const api = {
      policy: async () => ({ version: 2, policy: { pollSeconds: 60 }, savedAt: "2026-12-16T11:00:00Z" }),
      policyVersions: async () => ({ items: [], next: null }),
      checkPolicy: async (_t, p) => ({ errors: [], changes: [{ path: "detectionPacks", from: null, to: p.detectionPacks }] }),
      savePolicy: async (_t, p, base) => {
        saved.push({ p: structuredClone(p), base });
        return { version: 3 };
      },
    };
    await renderPolicy({ doc, api, tenantId: 1, catalogue, clock, now: clock.now }, root);
    const row = root.querySelector('[data-pack="extended"]');
    assert.match(row.textContent, /Extended detection.*Finds more <b>secrets<\/b>\./s);
    assert.equal(row.querySelector("b"), null, "the explanation is text");
    const box = row.querySelector("input[type=checkbox]");
    assert.ok(!box.checked, "off while the policy has no packs");
    box.checked = true;
    box.dispatchEvent(new doc.defaultView.Event("change"));
    root.querySelector("#policy-review-btn").dispatchEvent(new doc.defaultView.Event("click"));
    await new Promise((r) => setTimeout(r, 10));
    assert.match(root.querySelector("#policy-review").textContent, /Detection packs.*\(none\).*extended/);
    root.querySelector("#policy-save").dispatchEvent(new doc.defaultView.Event("click"));
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(saved, [{ p: { pollSeconds: 60, detectionPacks: ["extended"] }, base: 2 }]);
  });
});

describe("password change", () => {
  const problems = [
    ["no current password", ["", "a long new password", "a long new password"], "enter your current password"],
    ["too short", ["old one", "short", "short"], "a password has at least 12 characters"],
    ["repetition differs", ["old one", "a long new password", "a long new passw0rd"], "the new password and its repetition differ"],
    ["same as the current", ["a long old password", "a long old password", "a long old password"], "the new password must differ from the current one"],
    ["fine", ["old one", "a long new password", "a long new password"], ""],
  ];
  for (const [name, args, expected] of problems) test(`form check: ${name}`, () => assert.equal(passwordProblem(...args), expected));

  test("after a one-time password only the password form shows, until a password is chosen", async () => {
    const { document: doc } = parseHTML('<!doctype html><html><body><div id="portal"></div></body></html>');
    const calls = [];
    const api = {
      session: async () => ({ admin: { name: "new", tenant: { id: 1, name: "acme" } }, csrf: "c", mustChangePassword: true }),
      changePassword: async (current, password) => {
        calls.push([current, password]);
        return { admin: { name: "new", tenant: { id: 1, name: "acme" } }, csrf: "d", mustChangePassword: false };
      },
      catalogue: async () => ({ threats: [], contentCategories: [] }),
      installs: async () => ({ items: [] }),
    };
    const win = { location: { hash: "#/installs" }, history: { replaceState: () => {} }, addEventListener: () => {} };
    const portal = createPortal({ doc, win, api, clock, chart: async () => {} });
    await portal.boot();
    assert.ok(doc.getElementById("password-form"));
    assert.equal(doc.querySelector(".sidenav"), null, "no way around the form");
    doc.getElementById("password-current").value = "one-time-pass";
    doc.getElementById("password-new").value = "my own password";
    doc.getElementById("password-again").value = "my own password";
    doc.getElementById("password-form").dispatchEvent(new doc.defaultView.Event("submit", { cancelable: true }));
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(calls, [["one-time-pass", "my own password"]]);
    assert.equal(doc.getElementById("password-form"), null);
    assert.ok(doc.querySelector(".sidenav"));
  });
});

describe("overview and alerts say what their numbers are", () => {
  const day = (offset) => new Date(Date.parse("2026-12-16T00:00:00Z") - offset * 86400e3).toISOString().slice(0, 10);
  const answer = {
    alertsPerDay: [
      { day: day(1), Blocked: 0, Critical: 2, High: 1, Medium: 0, Low: 0 },
      { day: day(0), Blocked: 1, Critical: 0, High: 3, Medium: 0, Low: 1 },
    ],
    promptsPerDay: [
      { day: day(1), sent: 5, blocked: 0 },
      { day: day(0), sent: 3, blocked: 4 },
    ],
    topThreats: [],
    topDevices: [],
  };

  test("the blocked count, the chart's numbers and its legend agree, and the levels are explained", async () => {
    const { doc, root } = dom();
    const charts = [];
    const chart = async (container, options) => {
      class FakePlot {
        constructor(opts) {
          this.opts = opts;
        }
      }
      charts.push(createChart(FakePlot, container, options).opts);
    };
    await renderOverview({ doc, api: { overview: async () => answer }, tenantId: 1, catalogue: {}, chart, now: clock.now }, root);
    const blocked = Number(doc.querySelector("#blocked-total .stat-value").textContent);
    const tableColumn = [...doc.querySelectorAll("#prompts-data tbody tr")].map((tr) => Number(tr.children[2].textContent));
    assert.equal(blocked, 4);
    assert.equal(tableColumn.reduce((a, b) => a + b, 0), blocked);
    const legend = (opts) => Object.fromEntries(opts.series.slice(1).map((s) => [s.label, s.value(null, null, 0, null)]));
    assert.deepEqual(legend(charts[1]), { sent: "8", blocked: "4" }, "the legend shows totals before a day is pointed at");
    assert.deepEqual(legend(charts[0]), { "Blocked content": "1", Critical: "2", High: "4", Medium: "0", Low: "1" });
    assert.equal(charts[0].series[1].value(null, null, 0, 1), "1", "a pointed-at day shows its own count");
    assert.match(doc.getElementById("blocked-level-note").textContent, /content-category finding/);
  });

  test("the alerts page explains the hash and says which filters it cannot apply", async () => {
    const { doc, root } = dom();
    const queries = [];
    const api = { alerts: async (_t, q) => (queries.push(q), { items: [] }) };
    await renderAlerts({ doc, api, tenantId: 1, catalogue: {}, clock }, root, { device: "mac-7" });
    assert.match(doc.getElementById("hash-note").textContent, /32-bit hash.*recovered/);
    assert.match(doc.getElementById("alert-filter-problem").textContent, /“mac-7” is not a device id/);
    assert.doesNotMatch(queries[0], /device=/, "the filter is not sent");
    const level = doc.getElementById("alert-level");
    assert.ok([...level.querySelectorAll("option")].some((o) => o.textContent === "Blocked content"));
  });
});

describe("fleet inventory screen", () => {
  test("each list with its counts, entries linking to their devices, names as typed", async () => {
    const { doc, root } = dom();
    const [img] = HOSTILE;
    const api = {
      inventory: async (_t, kind) => ({
        items: {
          tool: [{ kind: "tool", name: "Cursor", devices: 12 }],
          extension: [{ kind: "extension", name: img, id: "abc", devices: 3, broadDevices: 2 }],
          browser: [{ kind: "browser", name: "Chrome", devices: 40 }],
        }[kind],
        truncated: false,
      }),
    };
    await renderInventory({ doc, api, tenantId: 1 }, root);
    const link = root.querySelector("#inventory-tools a");
    assert.equal(link.textContent, "Cursor");
    assert.equal(link.getAttribute("href"), "#/devices?tool=Cursor");
    assert.equal(root.querySelectorAll("img").length, 0);
    assert.ok(root.querySelector("#inventory-extensions").textContent.includes(img));
    assert.equal(root.querySelector("#inventory-extensions .broad-chip").textContent, "2");
    for (const id of ["inventory-tools-csv", "inventory-extensions-csv", "inventory-browsers-csv"]) assert.ok(root.querySelector(`#${id}`), id);
  });

  test("a devices link from the inventory filters the list and says by what", async () => {
    const { doc, root } = dom();
    const queries = [];
    const api = {
      devices: async (_t, q) => (queries.push(q), { items: [], total: 0, next: null }),
      inventory: async () => ({ items: [] }),
    };
    await renderDevices({ doc, api, tenantId: 1, clock, now: clock.now }, root, { extension: "Grammarly", extensionId: "kbf" });
    assert.match(queries[0], /extension=Grammarly&extensionId=kbf/);
    const has = root.querySelector("#device-has");
    assert.equal(has.querySelector("option[selected]")?.textContent ?? has.options?.[has.selectedIndex]?.textContent, "extension “Grammarly” (kbf)");
  });
});

describe("policy editor: leaving, versions, explanations", () => {
  const catalogue = { threats: [{ id: 15, threat: "Privacy", category: "Info", riskLevel: "High" }], contentCategories: [], actions: ["disabled", "alert", "notify", "block"], tools: ["claude", "codex", "copilot"] };
  const versions = { 3: { threatPolicy: { 15: "notify" } }, 2: { threatPolicy: { 15: "block" }, posture: "Strict" } };
  const api = {
    policy: async () => ({ version: 3, policy: versions[3], savedAt: "2026-12-16T11:00:00Z", savedBy: "bob" }),
    policyVersions: async () => ({ items: [{ version: 3, savedAt: "2026-12-16T11:00:00Z", savedBy: "bob", changes: 1 }, { version: 2, savedAt: "2026-12-15T11:00:00Z", savedBy: "ann", changes: 2 }], next: null }),
    policyVersion: async (_t, v) => ({ version: v, policy: versions[v], savedAt: "2026-12-15T11:00:00Z", savedBy: "ann" }),
    // What the server answers: the changes from the policy in force to the one given.
    checkPolicy: async (_t, p) => ({ errors: [], changes: p.posture ? [{ path: "threatPolicy.15", from: "notify", to: "block" }, { path: "posture", from: null, to: "Strict" }] : [] }),
    catalogue: async () => catalogue,
  };
  const chooseBlock = (doc, root) => {
    const selectNode = root.querySelector('tr[data-threat="15"] select');
    for (const option of selectNode.querySelectorAll("option")) option.toggleAttribute("selected", option.value === "block");
    selectNode.dispatchEvent(new doc.defaultView.Event("change"));
  };

  for (const [name, answer, hashAfter] of [
    ["cancelled: the editor stays, edits kept", false, "#/policy"],
    ["confirmed: the other screen opens", true, "#/installs"],
  ])
    test(`leaving with unsaved edits asks first (${name})`, async () => {
      const { document: doc } = parseHTML('<!doctype html><html><body><div id="portal"></div></body></html>');
      const listeners = {};
      const questions = [];
      const win = {
        location: { hash: "#/policy" },
        history: { replaceState: (_s, _t, hash) => (win.location.hash = hash) },
        addEventListener: (name, fn) => (listeners[name] = fn),
        confirm: (q) => (questions.push(q), answer),
      };
      const portal = createPortal({ doc, win, api: { ...api, session: async () => ({ admin: { name: "a", tenant: { id: 1, name: "acme" } }, csrf: "c" }), installs: async () => ({ items: [] }) }, clock, chart: async () => {} });
      await portal.boot();
      chooseBlock(doc, doc.getElementById("portal"));
      win.location.hash = "#/installs";
      await listeners.hashchange();
      assert.deepEqual(questions, ["Leave the policy editor? Your unsaved changes are lost."]);
      assert.equal(win.location.hash, hashAfter);
      assert.equal(Boolean(doc.querySelector('tr[data-threat="15"]')), !answer);
    });

  test("an unchanged editor is left without a question", async () => {
    const { document: doc } = parseHTML('<!doctype html><html><body><div id="portal"></div></body></html>');
    const listeners = {};
    const win = { location: { hash: "#/policy" }, history: { replaceState: () => {} }, addEventListener: (n, fn) => (listeners[n] = fn), confirm: () => assert.fail("asked") };
    const portal = createPortal({ doc, win, api: { ...api, session: async () => ({ admin: { name: "a", tenant: { id: 1, name: "acme" } }, csrf: "c" }), installs: async () => ({ items: [] }) }, clock, chart: async () => {} });
    await portal.boot();
    win.location.hash = "#/installs";
    await listeners.hashchange();
    assert.equal(doc.querySelector('tr[data-threat="15"]'), null);
  });

  test("a version can be viewed and compared with the policy in force before rolling back", async () => {
    const { doc, root } = dom();
    await renderPolicy({ doc, api, tenantId: 1, catalogue, clock, now: clock.now }, root);
    root.querySelector('.view-version[data-version="2"]').dispatchEvent(new doc.defaultView.Event("click"));
    await new Promise((r) => setTimeout(r, 10));
    const view = root.querySelector("#version-view");
    assert.equal(view.hidden, false);
    assert.match(view.textContent, /what a roll back would change/);
    assert.match(view.textContent, /notify.*block/);
    assert.match(view.querySelector(".policy-json").textContent, /"posture": "Strict"/);
    assert.ok(view.querySelector("#version-rollback"));
  });

  test("the four actions and the posture are explained where they are set", async () => {
    const { doc, root } = dom();
    await renderPolicy({ doc, api, tenantId: 1, catalogue, clock, now: clock.now }, root);
    const notes = [...root.querySelectorAll("#action-notes dt")].map((n) => n.textContent);
    assert.deepEqual(notes, ["disabled", "alert", "notify", "block"]);
    assert.match(root.querySelector("#posture-note").textContent, /changes no action/);
  });
});
