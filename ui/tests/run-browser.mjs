// Runs the browser tests (tests/browser/*.page.mjs) with node's test runner.
// They drive Debian's chromium through playwright-core; nothing is downloaded.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const folder = path.join(path.dirname(fileURLToPath(import.meta.url)), "browser");
const pages = readdirSync(folder)
  .filter((name) => name.endsWith(".page.mjs"))
  .sort()
  .map((name) => path.join(folder, name));
if (pages.length === 0) process.exit(0);
const run = spawnSync(process.execPath, ["--test", ...pages], { stdio: "inherit" });
process.exit(run.status ?? 1);
