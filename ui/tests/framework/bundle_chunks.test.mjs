// The overlay's bundle as build.mjs writes it for the program's asset table:
// what its page loads at start (its module script and the chunks it
// preloads) leaves out the parts only some cards need, and every chunk any
// script imports, at start or on first use, is a file of the bundle, which is
// what the program embeds and serves. A chunk left out would break its cards
// only in the real program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const ui_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// Parts the overlay loads on first use, each told by a text only it holds.
const LATER_PARTS = [
  { what: "the 3-D scene runtime (three.js)", marker: "__THREE__" },
  { what: "the note board's drawing", marker: "note-board" },
];

let folder;
before(() => {
  folder = mkdtempSync(path.join(os.tmpdir(), "velko-ui-chunks-"));
  execFileSync(process.execPath, [path.join(ui_root, "build.mjs"), folder], { stdio: "pipe" });
});
after(() => rmSync(folder, { recursive: true, force: true }));

const read_asset = (name) => readFileSync(path.join(folder, "assets", name), "utf8");

// The scripts a script imports: [{name, dynamic}], names relative to assets/.
function imports_of(text) {
  const found = [];
  for (const m of text.matchAll(/\b(?:from|import)\s*(\()?\s*["']\.\/([^"']+\.js)["']/g))
    found.push({ name: m[2], dynamic: Boolean(m[1]) });
  return found;
}

// The scripts reachable from `entry`, through static imports only or
// through dynamic ones too; names that are no file of the bundle are
// collected apart.
function reachable(entry, { dynamic }) {
  const seen = new Set();
  const missing = [];
  const walk = (name) => {
    if (seen.has(name)) return;
    if (!existsSync(path.join(folder, "assets", name))) {
      missing.push(name);
      return;
    }
    seen.add(name);
    for (const item of imports_of(read_asset(name))) if (dynamic || !item.dynamic) walk(item.name);
  };
  walk(entry);
  return { scripts: [...seen], missing };
}

test("the overlay's start loads its script and the chunks it preloads, without the parts cards load later", () => {
  const head = readFileSync(path.join(folder, "index.html"), "utf8");
  const loaded = [...head.matchAll(/(?:src|href)="assets\/([^"]+\.js)"/g)].map((m) => m[1]).sort();
  const start = reachable("index.js", { dynamic: false });
  assert.deepEqual(start.missing, []);
  assert.deepEqual(loaded, [...start.scripts].sort(), "the page preloads exactly what its script imports");
  for (const { what, marker } of LATER_PARTS) {
    const holders = start.scripts.filter((name) => read_asset(name).includes(marker));
    assert.deepEqual(holders, [], `${what} is not loaded at start`);
  }
});

test("every chunk a page's script imports, at start or later, is a file of the bundle, and the later parts are among them", () => {
  const pages = readdirSync(folder).filter((name) => name.endsWith(".html"));
  assert.ok(pages.includes("index.html"));
  for (const page of pages) {
    const entry = `${page.slice(0, -".html".length)}.js`;
    if (!existsSync(path.join(folder, "assets", entry))) continue;
    assert.deepEqual(reachable(entry, { dynamic: true }).missing, [], `what ${entry} imports`);
  }
  const overlay = reachable("index.js", { dynamic: true }).scripts;
  for (const { what, marker } of LATER_PARTS) {
    assert.ok(
      overlay.some((name) => read_asset(name).includes(marker)),
      `${what} is reachable from the overlay's script`,
    );
  }
});
