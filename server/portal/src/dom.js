// Building elements without markup: every value that comes from the server is
// appended as a text node, so a device name like "<img onerror=...>" reads as typed.

/**
 * el(doc, "td", { class: "num", title: "…" }, "text", childNode, …)
 * Attributes are set one by one (never innerHTML); `on` holds event handlers.
 */
export function el(doc, tag, attrs = {}, ...children) {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "on") {
      for (const [event, handler] of Object.entries(value)) node.addEventListener(event, handler);
    } else if (name === "class") {
      node.className = value;
    } else if (name === "value" || name === "checked" || name === "disabled" || name === "selected") {
      node[name] = value;
    } else {
      node.setAttribute(name, value === true ? "" : String(value));
    }
  }
  append(doc, node, children);
  return node;
}

/** Appends children: nodes as they are, anything else as text. Arrays are flattened. */
export function append(doc, parent, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(doc, parent, child);
    else if (typeof child === "object" && typeof child.nodeType === "number") parent.appendChild(child);
    else parent.appendChild(doc.createTextNode(String(child)));
  }
  return parent;
}

/** Replaces a node's children with the given ones. */
export function fill(doc, parent, ...children) {
  parent.replaceChildren();
  return append(doc, parent, children);
}
