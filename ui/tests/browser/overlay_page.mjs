// The built overlay page as the overlay tests drive it: one bundle built
// against the mock interface and pointed at an in-process fake relay, one
// static server and one chromium per test file; every test opens the page in
// a fresh context (its own local storage) with the page's clock paused, so
// that long timers run only when a test moves time on.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { start_fake_realtime } from "../../../tests/fakes/realtime/fake_realtime.mjs";
import { start_fake_relay } from "../../../tests/fakes/relay/fake_relay.mjs";
import { launch_browser, serve } from "./support.mjs";

const ui_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The page's clock starts here and stands still until a test runs it.
export const START_TIME = Date.UTC(2025, 2, 10, 12, 0, 0);
export const TOKEN = "token-de-prueba";
const USER = { name: "Ana Prueba", email: "ana@example.com", picture: "" };
// What stop_recording hands over: base64 of a few WAV bytes.
const RECORDING = Buffer.from("RIFF0000WAVEfmt ").toString("base64");

export async function until(condition, what, deadline_ms = 10000) {
  const give_up = Date.now() + deadline_ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > give_up) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Waits for a condition while running the page's clock `step_ms` at a time
// (for turns whose steps wait on timers and on the fake relay).
export async function drive(page, condition, what, { step_ms = 50, deadline_ms = 20000 } = {}) {
  const give_up = Date.now() + deadline_ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > give_up) throw new Error(`timed out waiting for ${what}`);
    await page.clock.runFor(step_ms);
  }
}

// A push-to-talk turn driven to its end on the page's clock; `watch` runs at
// every step (to catch what shows only for a moment), `between` while the
// key is held.
export async function drive_voice_turn(overlay, { watch = async () => {}, between = async () => {} } = {}) {
  const before_turn = await overlay.finished_turns();
  await overlay.deliver("ptt-pressed");
  await drive(overlay.page, async () => (await overlay.state()) === "listening", "listening");
  await between();
  await overlay.deliver("ptt-released");
  await drive(
    overlay.page,
    async () => {
      await watch();
      return (await overlay.finished_turns()) > before_turn;
    },
    "turn-finished",
  );
}

// One capture of a 1920 x 1080 monitor at (0, 0) as a 1280 x 720 image.
export function screen_capture(extra = {}) {
  return {
    data: "AAAA",
    width: 1280,
    height: 720,
    label: "pantalla principal",
    is_cursor_screen: true,
    monitor_x: 0,
    monitor_y: 0,
    image_to_overlay: 1.5,
    offset_x: 0,
    offset_y: 0,
    scale: 1,
    ...extra,
  };
}

// browser_args: extra chromium switches (WebGL through SwiftShader, for the
// 3-D scenes); policy: the page served with the program's content policy.
export async function start_suite({ browser_args = [], policy = false } = {}) {
  const relay = await start_fake_relay();
  const realtime = await start_fake_realtime();
  const folder = mkdtempSync(path.join(os.tmpdir(), "velko-overlay-"));
  execFileSync(
    process.execPath,
    [path.join(ui_root, "build.mjs"), folder, "--mock", `--relay=${relay.url}`, `--realtime=${realtime.url}`],
    { stdio: "inherit" },
  );
  const server = await serve(folder, {
    policy: policy ? { connect: [relay.url, realtime.url], images: [relay.url], media: [relay.url] } : null,
  });
  const browser = await launch_browser(browser_args);
  return {
    relay,
    realtime,
    browser,
    base: server.base,
    async close() {
      await browser.close();
      await server.close();
      await relay.close();
      await realtime.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Opens the overlay page and waits until its start-up has run. `storage` is
// local storage before the page starts; `signed_in` adds the session to it;
// `settings` is what get_settings answers (the realtime voice off unless
// asked for); `init` runs in the page before its script; `context` holds
// options of the browser context (deviceScaleFactor); `online` is what
// navigator.onLine says.
export async function open_overlay(
  suite,
  {
    signed_in = true,
    storage = {},
    settings = { realtimeVoice: false },
    init = null,
    context: options = {},
    online = true,
  } = {},
) {
  suite.relay.reset();
  suite.realtime.reset();
  const context = await suite.browser.newContext(options);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const initial = { ...storage };
  if (signed_in) Object.assign(initial, { sesion: TOKEN, usuario: JSON.stringify(USER) });
  await page.addInitScript((items) => {
    // Only on the first load of the page itself (not in its frames): a test
    // may reload to see what the page kept.
    if (window.top !== window || sessionStorage.getItem("__seeded")) return;
    sessionStorage.setItem("__seeded", "1");
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, initial);
  await page.addInitScript((answers) => {
    globalThis.__velko_mock_preset = answers;
  }, { get_settings: settings });
  // A fixed connection state: the engine's own follows the machine's network,
  // and a page failure reads differently offline.
  await page.addInitScript((state) => {
    Object.defineProperty(Navigator.prototype, "onLine", { get: () => state, configurable: true });
  }, online);
  if (init) await page.addInitScript(init);
  // Installed an hour early, so that pausing is always a step forward.
  await page.clock.install({ time: START_TIME - 3600000 });
  await page.clock.pauseAt(START_TIME);
  await page.goto(`${suite.base}/index.html`);
  // The look settings are read last, once every handler is wired.
  await until(
    () => page.evaluate(() => globalThis.__velko_mock?.names().filter((name) => name === "get_settings").length === 2),
    "the page start",
  );
  const overlay = {
    page,
    errors,
    relay: suite.relay,
    calls: () => page.evaluate(() => globalThis.__velko_mock.calls),
    // Scripts a command's answer: a value, or {reject: text}.
    script: (name, answer) => page.evaluate(([n, a]) => void globalThis.__velko_mock.script(n, a), [name, answer]),
    // A command that never answers, for a turn that stays in one state.
    hang: (name) => page.evaluate((n) => void globalThis.__velko_mock.script(n, () => new Promise(() => {})), name),
    deliver: (event, payload) =>
      page.evaluate(([e, p]) => globalThis.__velko_mock.deliver(e, p), [event, payload ?? null]),
    state: () => page.evaluate(() => document.querySelector("#buddy").dataset.state),
    status: () => page.evaluate(() => document.querySelector("#buddy .status").textContent),
    bubble: () =>
      page.evaluate(() => {
        const bubble = document.querySelector("#buddy .bubble");
        return bubble.hidden ? null : bubble.textContent;
      }),
    storage: (key) => page.evaluate((k) => localStorage.getItem(k), key),
    async finished_turns() {
      const calls = await overlay.calls();
      return calls.filter((call) => call.name === "event|emit" && call.args.event === "turn-finished").length;
    },
    // A whole push-to-talk turn up to its end.
    async voice_turn() {
      const before = await overlay.finished_turns();
      await overlay.deliver("ptt-pressed");
      await until(async () => (await overlay.state()) === "listening", "listening");
      await overlay.deliver("ptt-released");
      await until(async () => (await overlay.finished_turns()) > before, "turn-finished");
    },
    // Calls of one command since `from` (an index into the calls).
    async calls_of(name, from = 0) {
      return (await overlay.calls()).slice(from).filter((call) => call.name === name);
    },
    close: () => context.close(),
  };
  await overlay.script("capture_screens", []);
  await overlay.script("stop_recording", RECORDING);
  return overlay;
}
