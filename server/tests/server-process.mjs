// Starts a real orvane-server on 127.0.0.1 with a fresh database for node tests,
// and runs its administrator commands. The database is SQLite, or PostgreSQL
// when ORVANE_TEST_DATABASE=postgresql (pass { database } to share one).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freshPostgresDatabase, testEngine } from "./postgres.mjs";

const ROOT = resolve(new URL("../..", import.meta.url).pathname);
export const SERVER_BIN = process.env.ORVANE_SERVER_BIN || join(ROOT, "build/release/server/orvane-server");

export class ServerProcess {
  constructor({ database } = {}) {
    this.dir = mkdtempSync(join(tmpdir(), "orvane-server-test-"));
    this.db = join(this.dir, "server.db");
    this.database = database ?? (testEngine === "postgresql" ? freshPostgresDatabase() : `sqlite:${this.db}`);
    this.dbArgs = ["--database", this.database];
  }

  // Runs one administrator command; returns its standard output, throws on failure.
  admin(...args) {
    const r = spawnSync(SERVER_BIN, [...this.dbArgs, ...args], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`orvane-server ${args.join(" ")}: ${r.stderr || r.error}`);
    return r.stdout;
  }

  writeFile(name, content) {
    const path = join(this.dir, name);
    writeFileSync(path, typeof content === "string" ? content : JSON.stringify(content));
    return path;
  }

  // Starts serving on a free port; resolves with the base URL.
  async start(extraArgs = []) {
    this.child = spawn(SERVER_BIN, [...this.dbArgs, "serve", "--listen", "127.0.0.1:0", ...extraArgs], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.output = "";
    let err = "";
    this.child.stderr.on("data", (d) => (err += d));
    const port = await new Promise((resolvePort, reject) => {
      this.child.stdout.on("data", (d) => {
        this.output += d;
        const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(this.output);
        if (m) resolvePort(Number(m[1]));
      });
      this.child.on("exit", (code) => reject(new Error(`orvane-server exited with ${code}: ${err}`)));
    });
    this.url = `http://127.0.0.1:${port}`;
    // With the relay on, its secret follows on the next line.
    if (extraArgs.includes("--relay-command")) {
      while (!/relay=([0-9a-f]+)|relay secret: ([0-9a-f]+)/.test(this.output)) await new Promise((r) => setTimeout(r, 20));
      const m = /relay=([0-9a-f]+)|relay secret: ([0-9a-f]+)/.exec(this.output);
      this.relaySecret = m[1] ?? m[2];
    }
    return this.url;
  }

  // Reports stored so far, oldest first.
  reports() {
    return this.admin("reports", "--limit", "1000")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .reverse();
  }

  // Waits until `count` reports are stored (posts are not awaited by the page).
  async waitForReports(count, timeoutMs = 5000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const reports = this.reports();
      if (reports.length >= count || Date.now() > end) return reports;
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      const exited = new Promise((r) => this.child.once("exit", r));
      this.child.kill("SIGTERM");
      await exited;
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
