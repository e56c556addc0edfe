// Small building blocks shared by the screens: tables, chips, the pager,
// notices, heading lines, cards and the confirmation box.
import { el, fill } from "./dom.js";
import { actionName, levelLabel, levelName } from "./format.js";

/**
 * A table: columns are { label, class?, sort? } and rows arrays of cells
 * (text or nodes). `sortState` { sort, dir } and `onSort(column)` make the
 * headers with a `sort` key clickable.
 */
export function table(doc, columns, rows, { sortState = null, onSort = null, empty = "Nothing to show.", rowAttrs = () => ({}) } = {}) {
  const head = el(
    doc,
    "tr",
    {},
    columns.map((c) => {
      if (!c.sort || !onSort) return el(doc, "th", { class: c.class }, c.label);
      const active = sortState?.sort === c.sort;
      const arrow = active ? (sortState.dir === "asc" ? " ▲" : " ▼") : "";
      return el(
        doc,
        "th",
        { class: `${c.class ?? ""} sortable${active ? " sorted" : ""}`, "aria-sort": active ? (sortState.dir === "asc" ? "ascending" : "descending") : "none" },
        el(doc, "button", { type: "button", class: "th-sort", "data-sort": c.sort, on: { click: () => onSort(c.sort) } }, c.label, arrow),
      );
    }),
  );
  const body = el(doc, "tbody");
  if (rows.length === 0) body.append(el(doc, "tr", { class: "empty" }, el(doc, "td", { colspan: columns.length }, empty)));
  rows.forEach((cells, i) => {
    body.append(el(doc, "tr", rowAttrs(i), cells.map((cell, j) => el(doc, "td", { class: columns[j]?.class }, cell))));
  });
  // Wide tables scroll inside their card instead of widening the page.
  return el(doc, "div", { class: "table-scroll" }, el(doc, "table", { class: "grid" }, el(doc, "thead", {}, head), body));
}

export function levelChip(doc, level) {
  const known = levelName(level);
  return el(doc, "span", { class: `lvl ${known || "unknown"}` }, known ? levelLabel(known) : String(level ?? "—"));
}

export function actionChip(doc, action) {
  const known = actionName(action);
  return el(doc, "span", { class: `act ${known || "unknown"}` }, known || String(action ?? "—"));
}

/** A notice line: kind is "error", "ok" or "info". */
export function notice(doc, text, kind = "info") {
  return el(doc, "div", { class: `notice ${kind}`, role: kind === "error" ? "alert" : "status" }, text);
}

/**
 * Server pagination with opaque cursors: keeps the cursors of the pages seen
 * so "Previous" goes back. `fetch(cursor)` resolves with { items, next },
 * `render(answer)` shows it; a failure goes to the `status` element. Only the
 * newest request is shown: an older answer arriving late (a filter typed on,
 * a save meanwhile) is dropped.
 */
export function createPager(doc, { fetch, render, status = null }) {
  const cursors = [null];
  let page = 0;
  let next = null;
  let latest = 0;
  const prevButton = el(doc, "button", { type: "button", class: "pg-prev", on: { click: () => go(page - 1) } }, "‹ Previous");
  const nextButton = el(doc, "button", { type: "button", class: "pg-next", on: { click: () => go(page + 1) } }, "Next ›");
  const label = el(doc, "span", { class: "pg-label" });
  const node = el(doc, "div", { class: "pager" }, prevButton, label, nextButton);

  function refresh() {
    prevButton.disabled = page === 0;
    nextButton.disabled = !next;
    fill(doc, label, `Page ${page + 1}`);
  }

  async function go(to) {
    if (to < 0 || (to > page && !next)) return;
    if (to > page) cursors[to] = next;
    const request = ++latest;
    let answer;
    try {
      answer = await fetch(cursors[to]);
    } catch (error) {
      if (request === latest && status) fill(doc, status, notice(doc, error.message, "error"));
      if (!status) throw error;
      return;
    }
    if (request !== latest) return;
    if (status) fill(doc, status);
    render(answer);
    page = to;
    next = answer?.next ?? null;
    refresh();
  }

  /** Back to the first page (after a filter or sort change). */
  function reset() {
    cursors.length = 1;
    return go(0);
  }

  refresh();
  return { node, reset, go, get page() { return page; } };
}

/** An in-page confirmation (no window.confirm): resolves true when confirmed. */
export function confirmBox(doc, { title, text, confirmLabel = "Confirm", danger = false }) {
  return new Promise((resolve) => {
    const close = (answer) => {
      overlay.remove();
      resolve(answer);
    };
    const overlay = el(
      doc,
      "div",
      { class: "modal-backdrop" },
      el(
        doc,
        "div",
        { class: "modal", role: "dialog", "aria-modal": "true", "aria-label": title },
        el(doc, "h3", {}, title),
        el(doc, "p", {}, text),
        el(
          doc,
          "div",
          { class: "modal-actions" },
          el(doc, "button", { type: "button", class: "secondary", on: { click: () => close(false) } }, "Cancel"),
          el(doc, "button", { type: "button", class: danger ? "danger confirm" : "primary confirm", on: { click: () => close(true) } }, confirmLabel),
        ),
      ),
    );
    doc.body.append(overlay);
    overlay.querySelector("button.confirm").focus();
  });
}

/** A screen's heading line: its title (text, shown as h2, or a heading node) and what stands beside it. */
export function pageHead(doc, title, ...beside) {
  return el(doc, "div", { class: "page-head" }, typeof title === "string" ? el(doc, "h2", {}, title) : title, ...beside);
}

/**
 * A card on a screen: a section with its heading (text, shown as h3, or a
 * heading node; none when absent) above its content.
 */
export function cardSection(doc, { title, id } = {}, ...content) {
  const heading = typeof title === "string" ? el(doc, "h3", {}, title) : title;
  return el(doc, "section", { class: "card-section", id }, heading, ...content);
}

/** A labelled form control for filter bars. */
export function field(doc, label, control) {
  return el(doc, "label", { class: "field" }, el(doc, "span", { class: "field-label" }, label), control);
}

export function select(doc, options, value, attrs = {}) {
  return el(
    doc,
    "select",
    attrs,
    options.map(([v, text]) => el(doc, "option", { value: v, selected: v === value }, text)),
  );
}
