// The policy editor's model: reading a policy document with the defaults the
// guard applies, editing it, and wording the server's list of changes.

export const THREAT_DEFAULT = "notify";
export const CONTENT_DEFAULT = "disabled";

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

/** A threat's display name (the catalogue rows call it "threat"; "name" also works). */
export function threatName(threat) {
  return String(threat?.name ?? threat?.threat ?? `Threat ${threat?.id ?? "?"}`);
}

/** Catalogue threats grouped by category, categories in first-seen order, threats by id. */
export function groupThreats(threats) {
  const groups = new Map();
  for (const threat of Array.isArray(threats) ? threats : []) {
    const category = String(threat?.category ?? "Other");
    if (!groups.has(category)) groups.set(category, []);
    groups.get(category).push(threat);
  }
  return [...groups].map(([category, list]) => ({ category, threats: list.sort((a, b) => a.id - b.id) }));
}

/** A deep copy of the stored policy (or an empty one) to edit. */
export function editablePolicy(policy) {
  return isObject(policy) ? structuredClone(policy) : {};
}

export function threatAction(policy, id) {
  return policy?.threatPolicy?.[String(id)] || THREAT_DEFAULT;
}

export function contentAction(policy, id) {
  return policy?.contentPolicy?.[id] || CONTENT_DEFAULT;
}

/** Sets one member of threatPolicy or contentPolicy, creating the map if needed. */
export function setAction(policy, member, id, action) {
  if (!isObject(policy[member])) policy[member] = {};
  policy[member][String(id)] = action;
  return policy;
}

/**
 * The agents in the editor's order: the allowed ones first, in the policy's
 * order, then the others. `allowed` is a set of the ticked ones.
 */
export function agentRows(policy, tools) {
  const allowed = Array.isArray(policy?.allowedTools) ? policy.allowedTools.filter((t) => tools.includes(t)) : [];
  const rest = tools.filter((t) => !allowed.includes(t));
  return [...allowed.map((id) => ({ id, allowed: true })), ...rest.map((id) => ({ id, allowed: false }))];
}

/** The rows with the one at `index` moved by `delta` (-1 up, +1 down); unchanged at the ends. */
export function moveRow(rows, index, delta) {
  const to = index + delta;
  if (index < 0 || index >= rows.length || to < 0 || to >= rows.length) return rows;
  const copy = rows.slice();
  const [row] = copy.splice(index, 1);
  copy.splice(to, 0, row);
  return copy;
}

/** Whether the policy switches the detection pack `name` on. */
export function packOn(policy, name) {
  return Array.isArray(policy?.detectionPacks) && policy.detectionPacks.includes(name);
}

/**
 * Switches a detection pack on or off. The last one off removes the member,
 * so that a policy without packs stays as it was.
 */
export function setPack(policy, name, on) {
  const packs = (Array.isArray(policy.detectionPacks) ? policy.detectionPacks : []).filter((p) => p !== name);
  if (on) packs.push(name);
  if (packs.length) policy.detectionPacks = packs;
  else delete policy.detectionPacks;
  return policy;
}

/** allowedTools from the editor's rows: the ticked ones in order. */
export function allowedFromRows(rows) {
  return rows.filter((r) => r.allowed).map((r) => r.id);
}

/**
 * Sets or removes an optional member from a form field: an empty text removes
 * it, so a policy that never had it does not gain an empty one.
 */
export function setOptional(policy, member, value) {
  if (value === "" || value === undefined || value === null) delete policy[member];
  else policy[member] = value;
  return policy;
}

/** The poll interval field's value as a number, or the text itself when it is not one (the server words the error). */
export function pollValue(text) {
  const trimmed = String(text ?? "").trim();
  if (trimmed === "") return "";
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : trimmed;
}

const MEMBER_LABELS = {
  allowedTools: "Allowed agents",
  detectionPacks: "Detection packs",
  pollSeconds: "Poll interval (seconds)",
  posture: "Posture label",
  policyName: "Policy name",
  threatPolicy: "Threat actions",
  contentPolicy: "Content category actions",
};

/** A value of a change as text: "(not set)" for none, lists joined with "→" (they are ordered). */
export function changeValue(value) {
  if (value === undefined || value === null) return "(not set)";
  if (Array.isArray(value)) return value.length ? value.map(String).join(" → ") : "(none: all agents)";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

/**
 * One row of the review: { what, detail, from, to } for a change
 * { path: "threatPolicy.15", from, to }, with the catalogue's names.
 */
export function describeChange(change, catalogue) {
  const path = String(change?.path ?? "");
  const [member, ...rest] = path.split(".");
  const key = rest.join(".");
  let what = MEMBER_LABELS[member] ?? path;
  let detail = "";
  // An unset threat or content action is the guard's default, not "nothing".
  const fallback = { threatPolicy: THREAT_DEFAULT, contentPolicy: CONTENT_DEFAULT }[member];
  const shown = (v) => {
    if (member === "detectionPacks") return Array.isArray(v) && v.length ? v.map(String).join(", ") : "(none)";
    return key && fallback && (v === undefined || v === null) ? `${fallback} (default)` : changeValue(v);
  };
  if (member === "threatPolicy" && key) {
    const threat = (catalogue?.threats ?? []).find((t) => String(t.id) === key);
    what = `Threat ${key}`;
    detail = threat ? `${threatName(threat)} (${threat.category})` : "";
  } else if (member === "contentPolicy" && key) {
    const rule = (catalogue?.contentCategories ?? []).find((c) => c.id === key);
    what = "Content category";
    detail = rule ? String(rule.label) : key;
  }
  return { what, detail, from: shown(change?.from), to: shown(change?.to) };
}
