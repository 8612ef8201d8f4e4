import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const ui_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The overlay's script as build.mjs bundles it with these arguments.
function overlay_script(args, env = {}) {
  const folder = mkdtempSync(path.join(os.tmpdir(), "velko-ui-settings-"));
  try {
    const clean = { ...process.env, ...env };
    if (!("VELKO_RELAY_BASE_URL" in env)) delete clean.VELKO_RELAY_BASE_URL;
    execFileSync(process.execPath, [path.join(ui_root, "build.mjs"), folder, ...args], { env: clean, stdio: "pipe" });
    return readFileSync(path.join(folder, "assets", "index.js"), "utf8");
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test("the relay address and the client id given to build.mjs are the ones the bundle carries", () => {
  const script = overlay_script(["--relay=http://127.0.0.1:47801", "--google-client-id=velko-prueba.apps"]);
  assert.ok(script.includes("http://127.0.0.1:47801"));
  assert.ok(script.includes("velko-prueba.apps"));
  assert.ok(!script.includes("relay.tarvin.invalid"), "the fallback is not used");

  const fallbacks = overlay_script([]);
  assert.ok(fallbacks.includes("relay.tarvin.invalid"));
  assert.ok(!fallbacks.includes("47801"));

  assert.ok(overlay_script([], { VELKO_RELAY_BASE_URL: "http://127.0.0.1:9" }).includes("http://127.0.0.1:9"));
});
