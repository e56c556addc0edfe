// CSV export of the portal's lists: RFC 4180 quoting, and cells that a
// spreadsheet would run as a formula (starting with = + - @, tab or carriage
// return) prefixed with an apostrophe, since device names come from devices.

const FORMULA_START = /^[=+\-@\t\r]/;

function cell(value) {
  let text = value === undefined || value === null ? "" : String(value);
  if (FORMULA_START.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** toCsv(["Name", "Devices"], [["Cursor", 2]]) → the file's text, CRLF line ends. */
export function toCsv(header, rows) {
  return [header, ...rows].map((row) => row.map(cell).join(",")).join("\r\n") + "\r\n";
}

/** Offers `text` as a download named `filename`. */
export function downloadCsv(doc, filename, text) {
  const view = doc.defaultView;
  const url = view.URL.createObjectURL(new view.Blob([text], { type: "text/csv;charset=utf-8" }));
  const link = doc.createElement("a");
  link.href = url;
  link.download = filename;
  doc.body.appendChild(link);
  link.click();
  link.remove();
  view.setTimeout(() => view.URL.revokeObjectURL(url), 0);
}
