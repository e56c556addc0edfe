// Slow host commands in the real window: stand-in programs that take their
// time (tests/fixtures/slow, tests/fixtures/agents/slow-oneshot) while the page
// keeps typing to a fake agent and asking quick questions.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost, ROOT } from "./harness.mjs";

const SLOW_BIN = join(ROOT, "tests/fixtures/slow/bin");
const AGENT = join(ROOT, "tests/fixtures/agents/slow-oneshot");

// What the stand-in patch check (softwareupdate on macOS, apt-get here) reports.
const PATCH_STATUS =
  process.platform === "darwin"
    ? {
        count: 2,
        titles: [
          "macOS Sonoma 14.7, Version: 14.7, Size: 1204512KiB, Recommended: YES, Action: restart",
          "Safari, Version: 18.0, Size: 158410KiB, Recommended: YES",
        ],
        upToDate: false,
      }
    : {
        count: 3,
        titles: [
          "libc6 (2.36-9+deb12u7 → 2.36-9+deb12u9)",
          "libc-bin (2.36-9+deb12u7 → 2.36-9+deb12u9)",
          "linux-image-amd64 (6.1.115-1 → 6.1.119-1)",
        ],
        upToDate: false,
      };

// ---- processes, read from /proc ------------------------------------------------

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name is in parentheses and may hold spaces.
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { pid: Number(pid), state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]) };
  } catch {
    return null;
  }
}

function processes() {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map(readStat)
    .filter(Boolean);
}

function workerThreads(pid) {
  return readdirSync(`/proc/${pid}/task`).filter((tid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim() === "orvane-worker";
    } catch {
      return false;
    }
  }).length;
}

async function eventually(check, what, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const failure = check();
    if (!failure) return;
    if (Date.now() > deadline) assert.fail(`${what}: ${failure}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("slow commands", () => {
  let host;
  let slowDir;
  const log = () => {
    try {
      return readFileSync(join(slowDir, "log"), "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };

  before(async () => {
    slowDir = mkdtempSync(join(tmpdir(), "orvane-slow-"));
    host = await startHost({
      env: { PATH: `${SLOW_BIN}:${process.env.PATH}`, Orvane_CLAUDE: AGENT, ORVANE_SLOW_DIR: slowDir },
    });
    await host.driver.manage().setTimeouts({ script: 60000 });
    // The page's boot checks for OS updates itself; the cases below start once
    // that check is over, so the only slow programs they see are their own.
    await eventually(
      () => (log().some((line) => line.startsWith("end patch-check")) ? "" : log().join("; ") || "no log"),
      "the page's own patch check at boot",
      60000,
    );
  });
  after(async () => {
    await host?.stop();
    rmSync(slowDir, { recursive: true, force: true });
  });
  beforeEach(() => {
    rmSync(join(slowDir, "log"), { force: true });
  });

  it("keeps typing and quick commands going while slow commands run, with unchanged results", async () => {
    writeFileSync(join(slowDir, "delay"), "3");
    const outcome = await host.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__ORVANE__;
      const order = [];
      const results = {};
      let text = "";
      let echoed = null;
      const settle = (name, promise) => promise.then(
        (value) => { order.push(name); results[name] = { ok: true, value }; },
        (error) => { order.push(name); results[name] = { ok: false, error }; });
      (async () => {
        await bridge.listen("term-data", (t) => {
          text += t;
          if (text.includes("GOT[ping]") && echoed) { echoed(); echoed = null; }
        });
        await bridge.invoke("term_open", { cols: 80, rows: 24, tool: null });
        while (!text.includes("READY")) await new Promise((r) => setTimeout(r, 20));
        const slow = [
          settle("os_patch_status", bridge.invoke("os_patch_status")),
          settle("run_agent", bridge.invoke("run_agent", { prompt: "hi there" })),
        ];
        const echo = new Promise((r) => { echoed = r; }).then(() => order.push("agent echoed"));
        await settle("term_input", bridge.invoke("term_input", { data: "ping\\r" }));
        await settle("app_version", bridge.invoke("app_version"));
        await echo;
        await Promise.all(slow);
        done({ order, results });
      })().catch((error) => done({ error: String(error) }));`);
    assert.equal(outcome.error, undefined);
    const { order, results } = outcome;
    assert.deepEqual(results.os_patch_status, { ok: true, value: PATCH_STATUS });
    assert.deepEqual(results.run_agent, { ok: true, value: "answer to: hi there" });
    assert.deepEqual(results.term_input, { ok: true, value: null });
    assert.deepEqual(results.app_version, { ok: true, value: "0.11.6" });
    // Keystrokes and quick answers came while both slow commands were still out.
    const last = Math.max(order.indexOf("os_patch_status"), order.indexOf("run_agent"));
    const firstSlow = Math.min(order.indexOf("os_patch_status"), order.indexOf("run_agent"));
    for (const quick of ["term_input", "app_version", "agent echoed"])
      assert.ok(order.indexOf(quick) < firstSlow, `${quick} waited: ${order.join(", ")}`);
    assert.equal(order.length, 5, order.join(", "));
    assert.equal(last, 4);
    // The two slow programs ran at the same time: both started before either ended.
    const events = log().map((line) => line.split(" ").slice(0, 2).join(" "));
    assert.deepEqual(events.slice(0, 2).sort(), ["start agent", "start patch-check"], events.join("; "));
  });

  it("answers failed slow commands with the same texts as before", async () => {
    const cases = [
      { name: "refused by the dispatcher", args: { prompt: 5 }, error: /^invalid args `prompt` for command `run_agent`/ },
      { name: "failed on the worker", args: { prompt: "fail" }, error: /^agent refused$/ },
    ];
    for (const c of cases) {
      const result = await host.call("run_agent", c.args);
      assert.equal(result.ok, false, c.name);
      assert.match(result.error, c.error, c.name);
    }
  });

  it("ends a slow command's program when its page reloads, leaving no process or extra thread", async () => {
    writeFileSync(join(slowDir, "delay"), "120");
    // The page's own start-up may run the check again after the reload: not slowly.
    const settled = await host.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__ORVANE__.invoke("os_patch_status").then(() => {}, () => {});
      done(true);`);
    assert.equal(settled, true);
    let standIn = null;
    await eventually(() => {
      const line = log().find((l) => l.startsWith("start patch-check"));
      if (!line) return "the stand-in did not start";
      const [, , pid, ppid] = line.split(" ");
      standIn = { pid: Number(pid), host: Number(ppid) };
      return null;
    }, "waiting for the slow program");
    const hostPid = standIn.host;
    const threadsBefore = workerThreads(hostPid);
    assert.ok(threadsBefore >= 1 && threadsBefore <= 4, `worker threads: ${threadsBefore}`);
    rmSync(join(slowDir, "delay"));

    await host.run("window.__beforeReload = true; setTimeout(() => location.reload(), 0)");
    await host.driver.wait(async () => {
      try {
        return await host.run(
          "return !window.__beforeReload && document.readyState === 'complete' && typeof window.__ORVANE__?.invoke === 'function'",
        );
      } catch {
        return false;  // between the two documents
      }
    }, 20000);
    await eventually(() => {
      const all = processes();
      // Its program and everything in its group; a zombie whose parent is not
      // the host is the system's to reap.
      const group = all.filter(
        (p) => p.state !== "Z" && (p.pid === standIn.pid || p.ppid === standIn.pid || p.pgrp === standIn.pid),
      );
      if (group.length) return `the slow program's group still runs: ${JSON.stringify(group)}`;
      const children = all.filter((p) => p.ppid === hostPid);
      const leftovers = children.filter((p) => p.state === "Z" || !isExpectedChild(p.pid));
      if (leftovers.length) return `children left: ${JSON.stringify(leftovers)}`;
      return null;
    }, "after the reload");
    assert.equal(workerThreads(hostPid), threadsBefore);
    assert.ok(!log().some((l) => l.startsWith("end patch-check " + standIn.pid)), log().join("; "));
    // The host still answers slow commands afterwards.
    assert.deepEqual(await host.invoke("os_patch_status"), PATCH_STATUS);
  });
});

// The web view's helper processes are the host's children too, and so is the
// agent of the terminal the first test opened (a reload does not end it: the
// next page's terminal replaces it).
function isExpectedChild(pid) {
  try {
    const command = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    return /WebKit|webkit/.test(command) || command.includes("tests/fixtures/agents/");
  } catch {
    return true;
  }
}
