// The policy editor: threat and content actions, allowed agents in order, poll
// interval, posture label and name; a review of the changes before saving;
// version history with roll back.
import { el, fill } from "../dom.js";
import { formatDateTime, LEVELS } from "../format.js";
import {
  agentRows,
  allowedFromRows,
  contentAction,
  describeChange,
  editablePolicy,
  groupThreats,
  moveRow,
  packOn,
  pollValue,
  setAction,
  setOptional,
  setPack,
  threatAction,
  threatName,
} from "../policy-model.js";
import { buildQuery } from "../query.js";
import { cardSection, confirmBox, createPager, levelChip, notice, pageHead, select, table } from "../ui.js";

const TOOL_LABELS = { claude: "Claude Code", codex: "Codex", copilot: "GitHub Copilot" };

/** What each action does on the device, one line each. */
export const ACTION_NOTES = [
  ["disabled", "not checked: the guard ignores this finding and reports nothing."],
  ["alert", "the prompt goes through unchanged; an alert is reported silently."],
  ["notify", "the user sees a warning and may send anyway or cancel; an alert is reported."],
  ["block", "the prompt is stopped (a version with the match replaced by [REDACTED] may be offered); an alert is reported."],
];

export const POSTURE_NOTE =
  "The posture is a label shown in the users' status bar (empty: “warn + override”). It describes the policy to users and changes no action; the actions below decide what happens.";

function actionsLegend(doc) {
  return el(
    doc,
    "dl",
    { class: "action-notes", id: "action-notes" },
    ACTION_NOTES.map(([action, text]) => [el(doc, "dt", {}, el(doc, "span", { class: `act act-${action}` }, action)), el(doc, "dd", {}, text)]),
  );
}

/** The policy as an administrator reads it: its JSON, indented. */
function policyText(doc, policy) {
  return el(doc, "pre", { class: "policy-json" }, JSON.stringify(policy ?? {}, null, 2));
}

export async function renderPolicy(ctx, root) {
  const { doc, api, tenantId, catalogue } = ctx;
  const actions = catalogue?.actions ?? ["disabled", "alert", "notify", "block"];
  const tools = catalogue?.tools ?? ["claude", "codex", "copilot"];
  let policy = {};
  let baseVersion = null;
  let rows = [];

  const heading = el(doc, "div", { class: "version-line" });
  const status = el(doc, "div", { class: "status-slot", id: "policy-status" });
  const review = el(doc, "section", { class: "review", id: "policy-review", hidden: true });
  const editor = el(doc, "div", { class: "editor" });
  const history = el(doc, "div", { class: "table-slot", id: "policy-history" });

  const actionSelect = (value, onChange, label) =>
    select(doc, actions.map((a) => [a, a]), value, { class: `action-select act-${value}`, "aria-label": label, on: { change: (e) => {
      e.target.className = `action-select act-${e.target.value}`;
      onChange(e.target.value);
      hideReview();
    } } });

  function hideReview() {
    review.hidden = true;
  }

  function renderAgents(box) {
    fill(
      doc,
      box,
      rows.map((row, i) =>
        el(
          doc,
          "li",
          { class: row.allowed ? "agent allowed" : "agent", "data-tool": row.id },
          el(doc, "label", {}, el(doc, "input", { type: "checkbox", checked: row.allowed, on: { change: (e) => {
            rows = rows.map((r, j) => (j === i ? { ...r, allowed: e.target.checked } : r));
            policy.allowedTools = allowedFromRows(rows);
            renderAgents(box);
            hideReview();
          } } }), " ", TOOL_LABELS[row.id] ?? row.id),
          i === 0 && row.allowed ? el(doc, "span", { class: "badge" }, "fallback for revoked agents") : "",
          el(doc, "span", { class: "spacer" }),
          moveButton(box, i, -1, "up", "↑"),
          moveButton(box, i, 1, "down", "↓"),
        ),
      ),
    );
  }

  function moveButton(box, index, delta, direction, arrow) {
    const attrs = {
      type: "button",
      class: `small secondary move-${direction}`,
      disabled: index + delta < 0 || index + delta >= rows.length,
      "aria-label": `Move ${rows[index].id} ${direction}`,
      on: { click: () => move(box, index, delta) },
    };
    return el(doc, "button", attrs, arrow);
  }

  function move(box, index, delta) {
    rows = moveRow(rows, index, delta);
    policy.allowedTools = allowedFromRows(rows);
    renderAgents(box);
    hideReview();
  }

  function textInput(id, value, onInput, attrs = {}) {
    return el(doc, "input", { id, type: "text", value: value ?? "", ...attrs, on: { input: (e) => {
      onInput(e.target.value);
      hideReview();
    } } });
  }

  function renderEditor() {
    rows = agentRows(policy, tools);
    const agents = el(doc, "ol", { class: "agents", id: "policy-agents" });
    renderAgents(agents);

    const threatGroups = groupThreats(catalogue?.threats).map(({ category, threats }) =>
      el(
        doc,
        "details",
        { class: "threat-group", open: true },
        el(doc, "summary", {}, category, el(doc, "span", { class: "count" }, ` ${threats.length}`)),
        table(
          doc,
          [{ label: "#", class: "num" }, { label: "Threat" }, { label: "Risk" }, { label: "Action", class: "action-col" }],
          threats.map((t) => [
            String(t.id),
            threatName(t),
            levelChip(doc, t.riskLevel),
            actionSelect(threatAction(policy, t.id), (v) => setAction(policy, "threatPolicy", t.id, v), `Action for threat ${t.id}`),
          ]),
          { rowAttrs: (i) => ({ "data-threat": threats[i].id }) },
        ),
      ),
    );

    const content = catalogue?.contentCategories ?? [];
    const packs = catalogue?.detectionPacks ?? [];
    const packRows = packs.map((pack) =>
      el(
        doc,
        "div",
        { class: "pack", "data-pack": pack.id },
        el(doc, "label", {}, el(doc, "input", { type: "checkbox", checked: packOn(policy, pack.id), on: { change: (e) => {
          setPack(policy, pack.id, e.target.checked);
          hideReview();
        } } }), " ", String(pack.label ?? pack.id)),
        el(doc, "p", { class: "hint" }, String(pack.description ?? "")),
      ),
    );
    fill(
      doc,
      editor,
      cardSection(
        doc,
        { title: "General" },
        el(
          doc,
          "div",
          { class: "form-grid" },
          el(doc, "label", { for: "policy-name" }, "Policy name"),
          textInput("policy-name", policy.policyName, (v) => setOptional(policy, "policyName", v)),
          el(doc, "label", { for: "policy-posture" }, "Posture label"),
          el(
            doc,
            "div",
            {},
            textInput("policy-posture", policy.posture, (v) => setOptional(policy, "posture", v), { placeholder: "warn + override" }),
            el(doc, "p", { class: "hint", id: "posture-note" }, POSTURE_NOTE),
          ),
          el(doc, "label", { for: "policy-poll" }, "Poll interval (seconds)"),
          el(
            doc,
            "div",
            {},
            textInput(
              "policy-poll",
              policy.pollSeconds === undefined ? "" : String(policy.pollSeconds),
              (v) => setOptional(policy, "pollSeconds", pollValue(v)),
              { inputmode: "numeric", placeholder: "60" },
            ),
            el(doc, "span", { class: "hint" }, " Devices fetch the policy this often (empty: every 60 s); a device is stale after three intervals."),
          ),
        ),
      ),
      cardSection(
        doc,
        { title: "Allowed agents" },
        el(doc, "p", { class: "hint" }, "Tick the agents users may run, in order. Users of an agent that is no longer allowed move to the first one. None ticked: all agents are offered."),
        agents,
      ),
      packs.length
        ? cardSection(
            doc,
            { title: "Detection packs" },
            el(doc, "p", { class: "hint" }, "Detection the guard adds to its own detectors. None ticked: its own detectors only."),
            packRows,
          )
        : "",
      cardSection(
        doc,
        { title: "Threats" },
        el(doc, "p", { class: "hint" }, "What the guard does when it detects each threat. Unset threats notify."),
        actionsLegend(doc),
        el(doc, "div", { class: "legend" }, LEVELS.map((l) => levelChip(doc, l))),
        threatGroups,
      ),
      cardSection(
        doc,
        { title: "Content categories" },
        table(
          doc,
          [{ label: "Category" }, { label: "Severity" }, { label: "Action", class: "action-col" }],
          content.map((c) => [
            String(c.label ?? c.id),
            String(c.severity ?? ""),
            actionSelect(contentAction(policy, c.id), (v) => setAction(policy, "contentPolicy", c.id, v), `Action for ${c.label ?? c.id}`),
          ]),
          { rowAttrs: (i) => ({ "data-content": content[i].id }) },
        ),
      ),
    );
  }

  // Unsaved edits: leaving the editor asks first (the portal's leave guard).
  let savedText = "";
  const unsaved = () => JSON.stringify(policy) !== savedText;
  ctx.guardLeaving?.(unsaved, "Leave the policy editor? Your unsaved changes are lost.");

  async function load() {
    const answer = await api.policy(tenantId);
    policy = editablePolicy(answer?.policy);
    savedText = JSON.stringify(policy);
    baseVersion = answer?.version ?? null;
    fill(
      doc,
      heading,
      baseVersion === null
        ? "No policy saved for this tenant yet: its devices get an empty policy, so every threat notifies and no content category is checked."
        : `Version ${baseVersion}, saved ${formatDateTime(answer.savedAt)}${answer.savedBy ? ` by ${answer.savedBy}` : ""}`,
    );
    hideReview();
    renderEditor();
  }

  // The editor and the history both, before the notice that says what happened.
  async function reloadAll() {
    await load();
    await versions.reset();
  }

  async function showReview() {
    let answer;
    try {
      answer = await api.checkPolicy(tenantId, policy);
    } catch (error) {
      fill(doc, status, notice(doc, error.message, "error"));
      return;
    }
    const errors = answer?.errors ?? [];
    const changes = answer?.changes ?? [];
    const described = changes.map((c) => describeChange(c, catalogue));
    const saveButton = el(
      doc,
      "button",
      { type: "button", class: "primary", id: "policy-save", disabled: errors.length > 0 || changes.length === 0, on: { click: save } },
      `Save ${changes.length} change${changes.length === 1 ? "" : "s"}`,
    );
    fill(
      doc,
      review,
      el(doc, "h3", {}, "Review changes"),
      errors.length ? el(doc, "ul", { class: "errors" }, errors.map((e) => el(doc, "li", {}, String(e)))) : "",
      changes.length === 0 && errors.length === 0 ? el(doc, "p", { class: "hint" }, "Nothing changed.") : "",
      changes.length
        ? table(
            doc,
            [{ label: "Setting" }, { label: "" }, { label: "From" }, { label: "To" }],
            described.map((d) => [d.what, d.detail, el(doc, "span", { class: "from" }, d.from), el(doc, "span", { class: "to" }, d.to)]),
          )
        : "",
      el(doc, "div", { class: "modal-actions" }, el(doc, "button", { type: "button", class: "secondary", on: { click: hideReview } }, "Close"), saveButton),
    );
    review.hidden = false;
    review.scrollIntoView?.({ block: "nearest" });
  }

  async function save() {
    try {
      const answer = await api.savePolicy(tenantId, policy, baseVersion);
      await reloadAll();
      fill(doc, status, notice(doc, `Saved as version ${answer?.version}.`, "ok"));
    } catch (error) {
      if (error.status === 409) {
        await reloadAll();
        fill(doc, status, notice(doc, `${error.message}. The latest version is loaded; make your changes again.`, "error"));
      } else if (error.status === 400 && Array.isArray(error.body?.errors)) {
        fill(doc, status, notice(doc, [error.message, ...error.body.errors].join(" — "), "error"));
      } else {
        fill(doc, status, notice(doc, error.message, "error"));
      }
    }
  }

  async function rollback(version) {
    const sure = await confirmBox(doc, {
      title: `Roll back to version ${version}?`,
      text: "A new version is saved as a copy of this one; devices pick it up on their next poll. Unsaved edits here are lost.",
      confirmLabel: "Roll back",
    });
    if (!sure) return;
    try {
      const answer = await api.rollbackPolicy(tenantId, version);
      await reloadAll();
      fill(doc, status, notice(doc, `Rolled back: version ${answer?.version} is a copy of version ${version}.`, "ok"));
    } catch (error) {
      fill(doc, status, notice(doc, error.message, "error"));
    }
  }

  // One version: what it holds and what rolling back to it would change in the
  // policy in force.
  const viewer = el(doc, "section", { class: "review", id: "version-view", hidden: true });
  async function viewVersion(version) {
    let held, compared;
    try {
      held = await api.policyVersion(tenantId, version);
      compared = await api.checkPolicy(tenantId, held?.policy ?? {});
    } catch (error) {
      fill(doc, status, notice(doc, error.message, "error"));
      return;
    }
    const changes = (compared?.changes ?? []).map((c) => describeChange(c, catalogue));
    const current = version === baseVersion;
    fill(
      doc,
      viewer,
      el(doc, "h3", {}, `Version ${version}`, el(doc, "span", { class: "hint" }, ` saved ${formatDateTime(held?.savedAt)}${held?.savedBy ? ` by ${held.savedBy}` : ""}`)),
      el(doc, "h4", {}, current ? "The policy in force" : "Compared with the policy in force (what a roll back would change)"),
      current
        ? ""
        : changes.length
          ? table(
              doc,
              [{ label: "Setting" }, { label: "" }, { label: "Now" }, { label: `In version ${version}` }],
              changes.map((d) => [d.what, d.detail, el(doc, "span", { class: "from" }, d.from), el(doc, "span", { class: "to" }, d.to)]),
            )
          : el(doc, "p", { class: "hint" }, "The same as the policy in force."),
      el(doc, "details", {}, el(doc, "summary", {}, "The whole version"), policyText(doc, held?.policy)),
      el(
        doc,
        "div",
        { class: "modal-actions" },
        el(doc, "button", { type: "button", class: "secondary", on: { click: () => (viewer.hidden = true) } }, "Close"),
        current ? "" : el(doc, "button", { type: "button", class: "primary", id: "version-rollback", on: { click: () => rollback(version) } }, `Roll back to version ${version}`),
      ),
    );
    viewer.hidden = false;
    viewer.scrollIntoView?.({ block: "nearest" });
  }

  const versions = createPager(doc, {
    status,
    fetch: (cursor) => api.policyVersions(tenantId, buildQuery({ limit: 20, cursor })),
    render: renderHistory,
  });

  function renderHistory(answer) {
    const items = answer?.items ?? [];
    fill(
      doc,
      history,
      table(
        doc,
        [{ label: "Version" }, { label: "Saved" }, { label: "By" }, { label: "Changes", class: "num" }, { label: "", class: "actions" }],
        items.map((v) => [
          String(v.version),
          formatDateTime(v.savedAt),
          v.savedBy ?? "—",
          String(v.changes ?? ""),
          el(
            doc,
            "span",
            { class: "row-actions" },
            el(doc, "button", { type: "button", class: "small secondary view-version", "data-version": v.version, on: { click: () => viewVersion(v.version) } }, "View"),
            v.version === baseVersion
              ? el(doc, "span", { class: "badge" }, "current")
              : el(doc, "button", { type: "button", class: "small secondary rollback", "data-version": v.version, on: { click: () => rollback(v.version) } }, "Roll back"),
          ),
        ]),
        { empty: "No versions saved yet." },
      ),
    );
  }

  fill(
    doc,
    root,
    pageHead(
      doc,
      "Policy",
      el(doc, "button", { type: "button", class: "primary", id: "policy-review-btn", on: { click: showReview } }, "Review changes"),
    ),
    heading,
    status,
    review,
    editor,
    cardSection(doc, { title: "Version history" }, viewer, history, versions.node),
  );
  await load();
  await versions.reset();
}
