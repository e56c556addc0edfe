// Writes the page's build information module: the version and the build time,
// and the build settings the page needs (the default management server and the
// application identifier).
//   node tools/write-buildinfo.mjs <output> <version> [<serverUrl> <identifier>]
import { writeFileSync } from "node:fs";

const [output, version, serverUrl = "", identifier = ""] = process.argv.slice(2);
if (!output || !version) {
  console.error("usage: node tools/write-buildinfo.mjs <output> <version>");
  process.exit(2);
}
const BUILD = { version, date: new Date().toISOString(), serverUrl, identifier };
writeFileSync(
  output,
  "// Written by the build; do not edit.\n" +
    `export const BUILD = Object.freeze(${JSON.stringify(BUILD)});\n`,
);
