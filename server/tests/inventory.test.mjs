// The fleet inventory against the real orvane-server: every AI tool, browser
// and extension across a tenant's devices with its device count, kept right as
// devices report new postures, and the devices that have an entry.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { ServerProcess, SERVER_BIN } from "./server-process.mjs";
import { AdminClient, postReport } from "./admin-client.mjs";

const chrome = (extensions) => ({ browser: "Chrome", extensions });
const grammarly = { name: "Grammarly", id: "kbfnbcaeplbcioakkpcpgfkobkghlhen", broad: true };
const darkReader = { name: "Dark Reader", id: "eimadpbcbfnmbkopoojfekhnkhdbieeh", broad: false };

describe("fleet inventory", () => {
  const server = new ServerProcess();
  let base, admin, tid, token;
  const report = (user, posture) => postReport(base, token, "device-report", { user, device: `${user}-mac`, os: "macos", osVersion: "15.1", ...posture });

  before(async () => {
    server.admin("tenant", "add", "acme");
    server.admin("tenant", "add", "other");
    token = server.admin("token", "create", "acme").trim();
    const otherToken = server.admin("token", "create", "other").trim();
    const r = spawnSync(SERVER_BIN, [...server.dbArgs, "admin", "add", "root", "--password-stdin"], { input: "root's own password\n", encoding: "utf8" });
    assert.equal(r.status, 0, r.stderr);
    base = await server.start();
    admin = await AdminClient.signIn(base, "root", "root's own password");
    tid = (await admin.get("/admin/api/tenants")).items.find((t) => t.name === "acme").id;
    for (const [user, posture] of [
      ["ann", { tools: ["Cursor", "claude CLI"], browsers: [chrome([grammarly, darkReader]), { browser: "Safari", extensions: [] }] }],
      ["ben", { tools: ["Cursor"], browsers: [chrome([grammarly]), { browser: "Brave", extensions: [{ ...grammarly, broad: false }] }] }],
      ["cat", { tools: [], browsers: [chrome([])] }],
    ])
      assert.equal((await report(user, posture)).status, 204);
    // Another tenant's devices count for nothing here.
    await postReport(base, otherToken, "device-report", { user: "zed", device: "z", os: "macos", tools: ["Cursor"], browsers: [] });
  });
  after(() => server.stop());

  const list = async (kind) => (await admin.get(`/admin/api/tenants/${tid}/inventory?kind=${kind}`)).items;
  const usersWith = async (query) => (await admin.get(`/admin/api/tenants/${tid}/devices?sort=user&dir=asc&${query}`)).items.map((d) => d.user);

  test("each tool, browser and extension with the number of devices that have it", async () => {
    assert.deepEqual(await list("tool"), [
      { kind: "tool", name: "Cursor", devices: 2 },
      { kind: "tool", name: "claude CLI", devices: 1 },
    ]);
    assert.deepEqual((await list("browser")).map((b) => [b.name, b.devices]), [["Chrome", 3], ["Brave", 1], ["Safari", 1]]);
    assert.deepEqual(await list("extension"), [
      { kind: "extension", name: "Grammarly", id: grammarly.id, devices: 2, broadDevices: 2 },
      { kind: "extension", name: "Dark Reader", id: darkReader.id, devices: 1, broadDevices: 0 },
    ]);
  });

  const filters = [
    { name: "a tool", query: "tool=Cursor", users: ["ann", "ben"] },
    { name: "an extension by name and id", query: `extension=Grammarly&extensionId=${grammarly.id}`, users: ["ann", "ben"] },
    { name: "a browser", query: "browser=Safari", users: ["ann"] },
    { name: "an OS", query: "os=macos", users: ["ann", "ben", "cat"] },
    { name: "an OS no device has", query: "os=windows", users: [] },
    { name: "a tool and the text filter", query: "tool=Cursor&q=ben", users: ["ben"] },
  ];
  for (const f of filters) test(`devices that have ${f.name}`, async () => assert.deepEqual(await usersWith(f.query), f.users));

  test("a new posture replaces the device's entries and the counts follow", async () => {
    assert.equal((await report("ann", { tools: ["claude CLI", "Ollama"], browsers: [chrome([darkReader])] })).status, 204);
    assert.deepEqual((await list("tool")).map((t) => [t.name, t.devices]), [["Cursor", 1], ["Ollama", 1], ["claude CLI", 1]]);
    assert.deepEqual((await list("extension")).map((x) => [x.name, x.devices, x.broadDevices]), [["Dark Reader", 1, 0], ["Grammarly", 1, 1]]);
    assert.deepEqual((await list("browser")).map((b) => [b.name, b.devices]), [["Chrome", 3], ["Brave", 1]], "an entry on no device any more is gone");
    assert.deepEqual(await usersWith("tool=Cursor"), ["ben"]);
    // The same posture again changes nothing.
    assert.equal((await report("ann", { tools: ["claude CLI", "Ollama"], browsers: [chrome([darkReader])] })).status, 204);
    assert.deepEqual((await list("tool")).map((t) => t.devices), [1, 1, 1]);
  });

  test("the command line lists the inventory and the devices of one entry", () => {
    const lines = server.admin("inventory", "acme", "extensions").trim().split("\n");
    assert.deepEqual(lines, ["kind\tname\tid\tdevices\tbroad access on", `extension\tDark Reader\t${darkReader.id}\t1\t0`, `extension\tGrammarly\t${grammarly.id}\t1\t1`]);
    const devices = server.admin("inventory", "acme", "tool", "Cursor").trim().split("\n");
    assert.equal(devices.length, 2);
    assert.match(devices[1], /^ben\tben-mac\tmacos 15\.1\t/);
  });

  const refusals = [
    { name: "an unknown kind", path: "/inventory?kind=password" },
    { name: "no kind", path: "/inventory" },
    { name: "two entries at once", path: "/devices?tool=Cursor&browser=Chrome" },
  ];
  for (const c of refusals)
    test(`refused: ${c.name}`, async () => {
      const res = await admin.request("GET", `/admin/api/tenants/${tid}${c.path}`);
      assert.equal(res.status, 400);
    });
});
