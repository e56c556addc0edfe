// The portal's shell: session, tenant choice, navigation and hash routing. Its
// dependencies (api, document, window, clock, storage, chart) are passed in.
import { el, fill } from "./dom.js";
import { parseRoute } from "./query.js";
import { notice } from "./ui.js";
import { renderAlerts } from "./views/alerts.js";
import { renderDevice } from "./views/device.js";
import { renderDevices } from "./views/devices.js";
import { renderInstalls } from "./views/installs.js";
import { renderInventory } from "./views/inventory.js";
import { renderOverview } from "./views/overview.js";
import { renderPassword } from "./views/password.js";
import { renderPolicy } from "./views/policy.js";
import { renderSignIn } from "./views/signin.js";

const NAV = [
  ["overview", "Overview"],
  ["installs", "Installs"],
  ["policy", "Policy"],
  ["devices", "Devices"],
  ["inventory", "Inventory"],
  ["alerts", "Alerts"],
];

const VIEWS = {
  overview: renderOverview,
  installs: renderInstalls,
  policy: renderPolicy,
  devices: renderDevices,
  inventory: renderInventory,
  alerts: renderAlerts,
};

const TENANT_KEY = "orvane.portal.tenant";

export function createPortal({ doc, win, api, clock, storage = null, clipboard = null, chart }) {
  const root = doc.getElementById("portal");
  let session = null;
  let catalogue = null;
  let tenants = [];
  let tenantId = null;
  let renderCount = 0;
  // The shown screen's check for unsaved work, and the route it is on.
  let leaveGuard = null;
  let shownHash = null;

  const guardLeaving = (unsaved, question) => (leaveGuard = { unsaved, question });
  // True when the shown screen has nothing unsaved, or the administrator agrees to drop it.
  const mayLeave = () => !leaveGuard?.unsaved() || (win.confirm ? win.confirm(leaveGuard.question) : true);

  const ctx = () => ({ doc, api, tenantId, catalogue, clock, clipboard, chart, guardLeaving, now: () => clock.now() });

  function showSignIn() {
    session = null;
    doc.body.className = "signed-out";
    renderSignIn(ctx(), root, async (answer) => {
      // Without a route the overview is where an administrator starts.
      if (!/^#\/\w/.test(win.location.hash)) win.history.replaceState(null, "", "#/overview");
      await start(answer);
    });
  }

  async function signOut() {
    if (!mayLeave()) return;
    leaveGuard = null;
    try {
      await api.signOut();
    } catch {
      // the session is gone on the server or unreachable: the page forgets it either way
    }
    storage?.removeItem?.(TENANT_KEY);
    showSignIn();
  }

  function chooseTenant(id) {
    if (!mayLeave()) {
      const control = doc.getElementById("tenant-select");
      if (control) control.value = String(tenantId);
      return;
    }
    leaveGuard = null;
    tenantId = id;
    storage?.setItem?.(TENANT_KEY, String(id));
    route();
  }

  function header() {
    const tenantControl = session.admin?.tenant
      ? el(doc, "span", { class: "tenant-name", id: "tenant-name" }, String(session.admin.tenant.name ?? ""))
      : el(
          doc,
          "select",
          { id: "tenant-select", "aria-label": "Tenant", on: { change: (e) => chooseTenant(Number(e.target.value)) } },
          tenants.map((t) => el(doc, "option", { value: String(t.id), selected: t.id === tenantId }, `${t.name} (${t.devices ?? 0} devices)`)),
        );
    return el(
      doc,
      "header",
      { class: "topbar" },
      el(doc, "div", { class: "brand" }, el(doc, "span", { class: "brand-mark" }, "◆"), " Orvane ", el(doc, "span", { class: "muted" }, "Portal")),
      el(doc, "div", { class: "tenant" }, el(doc, "span", { class: "muted" }, "Tenant "), tenantControl),
      el(doc, "div", { class: "spacer" }),
      el(doc, "span", { class: "admin-name", id: "admin-name" }, String(session.admin?.name ?? "")),
      el(doc, "a", { class: "button secondary small", id: "change-password", href: "#/password" }, "Change password"),
      el(doc, "button", { type: "button", class: "secondary small", id: "sign-out", on: { click: signOut } }, "Sign out"),
    );
  }

  function nav(active) {
    return el(
      doc,
      "nav",
      { class: "sidenav" },
      NAV.map(([name, label]) =>
        el(doc, "a", { href: `#/${name}`, class: active === name ? "active" : "", "aria-current": active === name ? "page" : false, "data-nav": name }, label),
      ),
    );
  }

  async function route() {
    if (!session) return;
    if (shownHash !== null && win.location.hash !== shownHash) {
      if (!mayLeave()) {
        win.history.replaceState(null, "", shownHash);
        return;
      }
      leaveGuard = null;
    }
    shownHash = win.location.hash;
    const current = ++renderCount;
    const where = parseRoute(win.location.hash);
    if (session.mustChangePassword || where.name === "password") return showPassword();
    const content = el(doc, "main", { class: "content", id: "content" });
    fill(doc, root, header(), el(doc, "div", { class: "layout" }, nav(where.name === "device" ? "devices" : where.name), content));
    if (tenantId === null) {
      fill(doc, content, notice(doc, "No tenant yet: create one with `orvane-server tenant add <name>`.", "info"));
      return;
    }
    try {
      if (where.name === "device") await renderDevice(ctx(), content, where.id);
      else await VIEWS[where.name](ctx(), content, where.params ?? {});
    } catch (error) {
      if (current === renderCount && error?.status !== 401) fill(doc, content, notice(doc, error?.message ?? String(error), "error"));
    }
  }

  // The password form, alone while a one-time password's session must choose one.
  function showPassword() {
    const forced = Boolean(session.mustChangePassword);
    const content = el(doc, "main", { class: "content", id: "content" });
    fill(doc, root, header(), forced ? content : el(doc, "div", { class: "layout" }, nav(""), content));
    renderPassword(ctx(), content, {
      forced,
      onChanged: async (answer) => {
        if (win.location.hash.startsWith("#/password")) win.history.replaceState(null, "", "#/overview");
        await start(answer);
      },
    });
  }

  async function start(answer) {
    session = answer;
    if (session?.mustChangePassword) {
      doc.body.className = "signed-in";
      return route();
    }
    doc.body.className = "signed-in";
    catalogue = await api.catalogue();
    if (session.admin?.tenant) {
      tenants = [session.admin.tenant];
      tenantId = session.admin.tenant.id;
    } else {
      tenants = (await api.tenants())?.items ?? [];
      const remembered = Number(storage?.getItem?.(TENANT_KEY));
      tenantId = tenants.some((t) => t.id === remembered) ? remembered : (tenants[0]?.id ?? null);
    }
    await route();
  }

  /** Boots: an existing session goes straight in, otherwise the sign-in form. */
  async function boot() {
    win.addEventListener("hashchange", () => route());
    // Closing or reloading the page with unsaved work: the browser asks.
    win.addEventListener("beforeunload", (event) => {
      if (!leaveGuard?.unsaved()) return;
      event.preventDefault();
      event.returnValue = "";
    });
    let answer = null;
    try {
      answer = await api.session();
    } catch {
      answer = null;
    }
    if (answer) await start(answer);
    else showSignIn();
  }

  return { boot, route, signOut, showSignIn, get tenantId() { return tenantId; } };
}
