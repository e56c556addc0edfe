// Browser-test harness: serves the page as it is packaged (the same 14 paths,
// build information and detectors.json generated on the fly) from 127.0.0.1 and
// opens it in Debian's Chromium, headless, through playwright-core.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
};

// The build information names `serverUrl` as the page's default management
// server: the page's own test server, so that nothing leaves the machine.
function generated(serverUrl) {
  const dir = mkdtempSync(join(tmpdir(), "orvane-page-"));
  try {
    execFileSync("node", [join(ROOT, "tools/write-buildinfo.mjs"), join(dir, "buildinfo.js"), "0.11.6", serverUrl]);
    execFileSync("node", [join(ROOT, "tools/gen-detectors-json.mjs"), join(dir, "detectors.json")]);
    return {
      "/src/buildinfo.js": readFileSync(join(dir, "buildinfo.js")),
      "/data/detectors.json": readFileSync(join(dir, "detectors.json")),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function fileFor(path) {
  const vendor = {
    "/src/vendor/xterm.js": "node_modules/@xterm/xterm/lib/xterm.js",
    "/src/vendor/xterm.css": "node_modules/@xterm/xterm/css/xterm.css",
    "/src/vendor/addon-fit.js": "node_modules/@xterm/addon-fit/lib/addon-fit.js",
  };
  if (vendor[path]) return join(ROOT, vendor[path]);
  if (path === "/" || path === "/index.html") return join(ROOT, "page/index.html");
  if (/^\/(src|data)\/[A-Za-z0-9._-]+$/.test(path)) return join(ROOT, "page", path);
  return null;
}

/** Serves the page on 127.0.0.1; returns { url, close }. */
export async function servePage() {
  let made = {};
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    let body = made[path];
    if (!body) {
      const file = fileFor(path);
      try {
        body = file && readFileSync(file);
      } catch {
        body = null;
      }
    }
    if (!body) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(path)] ?? "text/html; charset=utf-8" });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  made = generated(`http://127.0.0.1:${server.address().port}`);
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    close: () => new Promise((r) => server.close(r)),
  };
}

/** Launches Debian's Chromium headless with the network kept to loopback. */
export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
