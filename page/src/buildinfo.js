// Stand-in for the source tree (tests, a bare development server): the build
// packages its own buildinfo.js, written by tools/write-buildinfo.mjs, in its
// place. Empty settings mean the page's defaults.
export const BUILD = Object.freeze({ version: "", date: "", serverUrl: "", identifier: "" });
