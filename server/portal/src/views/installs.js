// Installs: create an installation (its token shown once), list, revoke.
import { el, fill } from "../dom.js";
import { formatAge, formatDateTime } from "../format.js";
import { buildQuery } from "../query.js";
import { confirmBox, createPager, notice, pageHead, table } from "../ui.js";

const COPIED_MS = 2000;

export async function renderInstalls(ctx, root) {
  const { doc, api, tenantId } = ctx;
  const created = el(doc, "div", { class: "created-slot" });
  const status = el(doc, "div", { class: "status-slot" });
  const list = el(doc, "div", { class: "table-slot" });

  const pager = createPager(doc, {
    status,
    fetch: (cursor) => api.installs(tenantId, buildQuery({ limit: 50, cursor })),
    render,
  });

  function render(answer) {
    const items = answer?.items ?? [];
    fill(
      doc,
      list,
      table(
        doc,
        [{ label: "Installation" }, { label: "Created" }, { label: "Created by" }, { label: "Last used" }, { label: "State" }, { label: "", class: "actions" }],
        items.map((item) => [
          `#${item.id}`,
          formatDateTime(item.createdAt),
          item.createdBy ?? "—",
          item.lastUsedAt ? `${formatDateTime(item.lastUsedAt)} (${formatAge(item.lastUsedAt, ctx.now())})` : "never",
          item.revokedAt ? el(doc, "span", { class: "state revoked" }, `Revoked ${formatDateTime(item.revokedAt)}`) : el(doc, "span", { class: "state active" }, "Active"),
          item.revokedAt
            ? ""
            : el(doc, "button", { type: "button", class: "danger small revoke", "data-id": item.id, on: { click: () => revoke(item) } }, "Revoke"),
        ]),
        { empty: "No installations yet. Create one to enroll devices." },
      ),
    );
  }

  async function revoke(item) {
    const sure = await confirmBox(doc, {
      title: `Revoke installation #${item.id}?`,
      text: "Devices enrolled with this token are refused from their next request. This cannot be undone.",
      confirmLabel: "Revoke",
      danger: true,
    });
    if (!sure) return;
    try {
      await api.revokeInstall(tenantId, item.id);
      await pager.go(pager.page);
      fill(doc, status, notice(doc, `Installation #${item.id} revoked.`, "ok"));
    } catch (error) {
      fill(doc, status, notice(doc, error.message, "error"));
    }
  }

  async function create() {
    try {
      const answer = await api.createInstall(tenantId);
      fill(doc, created, tokenBox(ctx, answer));
      fill(doc, status);
      await pager.reset();
    } catch (error) {
      fill(doc, status, notice(doc, error.message, "error"));
    }
  }

  fill(
    doc,
    root,
    pageHead(
      doc,
      "Installs",
      el(doc, "button", { type: "button", class: "primary", id: "create-install", on: { click: create } }, "Create installation"),
    ),
    el(doc, "p", { class: "lead" }, "Each installation has a token that enrolls devices into this tenant. Revoking it refuses every device that uses it."),
    created,
    status,
    list,
    pager.node,
  );
  await pager.reset();
}

/** The one-time box: the token and the enrollment command with a Copy button each. */
function tokenBox(ctx, answer) {
  const { doc } = ctx;
  // Copies the box's text. Without the clipboard API (a page served over plain
  // HTTP from another host) the text is selected instead, and the button says so
  // rather than claiming a copy that did not happen.
  const copyButton = (box) => {
    const button = el(doc, "button", { type: "button", class: "secondary small copy" }, "Copy");
    button.addEventListener("click", async () => {
      let copied = false;
      try {
        if (ctx.clipboard?.writeText) {
          await ctx.clipboard.writeText(box.textContent);
          copied = true;
        }
      } catch {
        copied = false;
      }
      if (!copied) doc.getSelection?.()?.selectAllChildren?.(box);
      button.textContent = copied ? "Copied" : "Selected: press Ctrl+C";
      ctx.clock.setTimeout(() => (button.textContent = "Copy"), COPIED_MS);
    });
    return button;
  };
  const token = String(answer?.token ?? "");
  const command = String(answer?.enrollCommand ?? "");
  const tokenBox = el(doc, "code", { class: "token", id: "new-token" }, token);
  const commandBox = el(doc, "code", { class: "enroll-command", id: "new-enroll-command" }, command);
  return el(
    doc,
    "section",
    { class: "token-box", "aria-live": "polite" },
    el(doc, "h3", {}, `Installation #${answer?.id} created`),
    el(doc, "p", { class: "warn-line" }, "Copy the token now: it will not be shown again."),
    el(doc, "div", { class: "field-label" }, "Install token"),
    el(doc, "div", { class: "copy-row" }, tokenBox, copyButton(tokenBox)),
    el(doc, "div", { class: "field-label" }, "Enrollment command (run on the device, or paste the token in the app's settings)"),
    el(doc, "div", { class: "copy-row" }, commandBox, copyButton(commandBox)),
  );
}
