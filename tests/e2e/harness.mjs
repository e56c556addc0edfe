// End-to-end harness: the real `orvane` window under Xvfb, driven by
// WebKitWebDriver through selenium-webdriver.
//
//   const host = await startHost({ env: { ... } });
//   await host.invoke("app_version");          // through the page's bridge
//   await host.driver.findElement(...);
//   await host.screenshot("build/e2e-main.png");
//   await host.stop();
//
// Each host gets its own HOME and XDG_DATA_HOME in a temporary directory unless
// the caller sets them.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import webdriver from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const { WebDriver, Capabilities, until, By } = webdriver;
export { By, until };

/**
 * Removes a directory that a window's home was in. The web process may still be
 * writing its storage as the window goes: a leftover temporary directory is
 * harmless, a failed test for it is not.
 */
export function removeWindowLeftovers(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // left for the system's temporary-file cleanup
  }
}

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const ORVANE_BIN = process.env.ORVANE_BIN ?? join(ROOT, "build/release/host/app/orvane");

export async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(url, child, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

/**
 * Starts WebKitWebDriver and, through it, `orvane --automation`; waits until the
 * page has booted far enough to have the bridge.
 * options.env: extra environment for the host; options.args: extra host arguments;
 * options.binary: another orvane binary.
 */
export async function startHost(options = {}) {
  if (!process.env.DISPLAY) throw new Error("DISPLAY is not set: run the e2e tests under Xvfb");
  const scratch = mkdtempSync(join(tmpdir(), "orvane-e2e-"));
  const home = join(scratch, "home");
  mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    // WebKit's sandbox needs user namespaces that CI containers may not allow.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    // No accessibility bus: it would outlive the test as a stray dbus-daemon.
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    ...options.env,
  };
  const port = await freePort();
  const driverLog = [];
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (d) => driverLog.push(String(d)));
  driver.stderr.on("data", (d) => driverLog.push(String(d)));
  const url = `http://127.0.0.1:${port}`;
  let session;
  try {
    await waitForDriver(url, driver);
    const capabilities = new Capabilities();
    capabilities.set("webkitgtk:browserOptions", {
      binary: options.binary ?? ORVANE_BIN,
      args: ["--automation", ...(options.args ?? [])],
    });
    session = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    await session.wait(
      () => session.executeScript("return document.readyState === 'complete' && typeof window.__ORVANE__?.invoke === 'function'"),
      20000,
    );
  } catch (error) {
    driver.kill("SIGKILL");
    rmSync(scratch, { recursive: true, force: true });
    error.message += `\n--- WebKitWebDriver output ---\n${driverLog.join("")}`;
    throw error;
  }

  const host = {
    driver: session,
    home,
    scratch,
    log: driverLog,
    /** Invokes a host command through the page's bridge: {ok, value} or {ok:false, error}. */
    async call(command, args) {
      return session.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__ORVANE__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error, type: typeof error }));`,
        command,
        args,
      );
    },
    /** Invokes a command and returns its value, or throws its error text. */
    async invoke(command, args) {
      const r = await host.call(command, args);
      if (!r.ok) throw new Error(String(r.error));
      return r.value;
    },
    /** Runs a script in the page and returns its value. */
    async run(script, ...args) {
      return session.executeScript(script, ...args);
    },
    /**
     * Saves a PNG screenshot of the display the window is on, as a person would
     * see it (an X capture: WebDriver's own screenshot needs accelerated
     * compositing, which the host switches off).
     */
    async screenshot(path) {
      // Let the page paint what it has just changed.
      await session.executeAsyncScript(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));",
      );
      mkdirSync(dirname(path), { recursive: true });
      execFileSync("import", ["-window", "root", path], { env, timeout: 30000 });
      return path;
    },
    async stop() {
      const within = (promise, ms) =>
        Promise.race([promise, new Promise((r) => setTimeout(r, ms))]).catch(() => {});
      // The window may already be gone (a restart, a crash): never wait long for it.
      await within(session.quit(), 5000);
      const exited = new Promise((r) => (driver.exitCode !== null ? r() : driver.once("exit", r)));
      driver.kill("SIGTERM");
      await within(exited, 3000);
      if (driver.exitCode === null) driver.kill("SIGKILL");
      // A window that outlived its driver keeps the driver's output pipes open;
      // this test run must not wait on them to end.
      driver.stdout.destroy();
      driver.stderr.destroy();
      removeWindowLeftovers(scratch);
    },
  };
  return host;
}
