// Serves the page as it is packaged into the host: the same 15 paths, the
// terminal widget from node_modules under /src/vendor/, and the two generated
// files (build information and detectors.json) made on the fly. Used by the
// browser tests and by `make preview`.
//
//   node tools/serve-page.mjs [--port 8000] [--host 127.0.0.1] [--server URL]
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
};

const VENDOR = {
  "/src/vendor/xterm.js": "node_modules/@xterm/xterm/lib/xterm.js",
  "/src/vendor/xterm.css": "node_modules/@xterm/xterm/css/xterm.css",
  "/src/vendor/addon-fit.js": "node_modules/@xterm/addon-fit/lib/addon-fit.js",
};

// The build information names `serverUrl` as the page's default management server.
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
  if (VENDOR[path]) return join(ROOT, VENDOR[path]);
  if (path === "/" || path === "/index.html") return join(ROOT, "page/index.html");
  if (/^\/(src|data)\/[A-Za-z0-9._-]+$/.test(path)) return join(ROOT, "page", path);
  return null;
}

/**
 * Serves the page on `host`:`port` (0: any free port). `serverUrl` is the
 * page's default management server; by default the page's own address, so that
 * a test page never reaches beyond its own server. Resolves { url, origin, close }.
 */
export async function servePage({ host = "127.0.0.1", port = 0, serverUrl = null } = {}) {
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
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(port, host, ok);
  });
  const origin = `http://${host}:${server.address().port}`;
  made = generated(serverUrl ?? origin);
  return {
    url: `${origin}/index.html`,
    origin,
    close: () => new Promise((r) => server.close(r)),
  };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
  };
  const site = await servePage({
    host: option("--host", "127.0.0.1"),
    port: Number(option("--port", "8000")),
    serverUrl: option("--server", null),
  });
  console.log(`serve-page: the page on ${site.origin}/`);
}
