// Shared by the end-to-end tests and the benchmarks of the running program: the display of
// the private Xvfb they run under, a temporary home, the program with its web engine's DevTools port open, and
// the overlay page's events through the page-side bridge, TAP-like checks.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../ui/package.json'));
export const { chromium } = require('playwright-core');

// Ends the test as skipped (ctest's code 77) when a program it drives is not
// installed.
export function skipWithout(tools) {
  for (const tool of tools) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) {
      console.log(`SKIP: ${tool} is not installed (scripts/install-deps installs it)`);
      process.exit(77);
    }
  }
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it answers something truthy; fails with `what` at the deadline.
export async function waitFor(what, probe, limitMs = 20000) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await delay(25);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// TAP-like checks: `check(name, body)` prints "ok - name", or "not ok -
// name" with the failure; `fail(error)` reports a failure outside a check;
// `failed` tells whether anything failed.
export function tapChecks() {
  let failed = false;
  const report = (text) => {
    failed = true;
    console.log(text);
  };
  return {
    async check(name, body) {
      try {
        await body();
        console.log(`ok - ${name}`);
      } catch (e) {
        report(`not ok - ${name}\n  ${String(e.stack ?? e).replaceAll('\n', '\n  ')}`);
      }
    },
    fail: (e) => report(`not ok - ${String(e.stack ?? e)}`),
    get failed() {
      return failed;
    },
  };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The private X server tests/support/with-xvfb started for this run.
export function privateDisplay() {
  const display = process.env.DISPLAY;
  if (!display) throw new Error('no DISPLAY: run through tests/support/with-xvfb');
  return display;
}

export function temporaryHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velko-shell-'));
  const runtime = path.join(root, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  return {
    root,
    env: {
      HOME: root,
      XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_RUNTIME_DIR: runtime,
    },
    remove: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

export function programEnvironment(display, home, port) {
  const env = { ...process.env, ...home.env, DISPLAY: display };
  delete env.QT_QPA_PLATFORM;
  delete env.WAYLAND_DISPLAY;
  if (port) env.QTWEBENGINE_REMOTE_DEBUGGING = String(port);
  // The engine's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  return env;
}

const OUTPUT_LIMIT = 8 * 1024 * 1024;

// Starts the program; `exited` settles with its exit code.
export function launch(program, args, env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  // Bounded: a program that floods its output must not take the test's memory.
  let output = '';
  const keep = (d) => { if (output.length < OUTPUT_LIMIT) output += d; };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return { child, exited, output: () => output };
}

// Events the overlay page sees, recorded in the page; "cursor-moved" keeps its last payload only.
export const WATCHED_EVENTS = ['cursor-moved', 'ptt-pressed', 'ptt-released', 'text-mode', 'already-running',
  'open-file', 'open-recipe', 'select-area', 'cancel'];

export async function attachOverlay(port, limitMs = 30000) {
  // Playwright waits out its whole timeout on a port nobody listens on yet.
  await waitFor('the DevTools port', async () => {
    const answer = await fetch(`http://127.0.0.1:${port}/json/version`, { signal: AbortSignal.timeout(1000) });
    return answer.ok;
  }, limitMs);
  const page = await waitFor('the overlay page', async () => {
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 10000 });
    for (const context of browser.contexts()) {
      for (const candidate of context.pages()) {
        if (candidate.url().endsWith('/index.html') && await candidate.evaluate(() => !!window.__VELKO__)) {
          candidate.__browser = browser;
          return candidate;
        }
      }
    }
    await browser.close();
    return null;
  }, limitMs);
  await page.evaluate(async (names) => {
    window.__shell = { events: [], cursor: null };
    window.__VELKO__.onEvent((name, payload) => {
      if (name === 'cursor-moved') window.__shell.cursor = payload;
      else window.__shell.events.push({ name, payload, wall: Date.now() });
    });
    for (const event of names) await window.__VELKO__.invoke('event|listen', { event });
  }, WATCHED_EVENTS);
  return page;
}

// Starts the program with its DevTools port open and attaches to its overlay
// page (`page` of the answer); the copy is added to `running`, so that the
// test can end what is left.
export async function startWatched(program, args, display, home, running) {
  const port = await freePort();
  const copy = launch(program, args, programEnvironment(display, home, port));
  running.push(copy);
  const page = await attachOverlay(port);
  return { ...copy, page };
}

export const pageEvents = (page) => page.evaluate(() => window.__shell.events);

// Launches the program once more: that launch must hand over to the running
// copy (exit 0 within 20 s) and the running copy's page must see
// "already-running".
export async function laterLaunchHandsOver(program, display, home, running, page) {
  const later = launch(program, [], programEnvironment(display, home));
  running.push(later);
  const code = await exitedWithin(later, 20000);
  assert.equal(code, 0, later.output());
  await waitFor('already-running', async () => (await pageEvents(page)).some((e) => e.name === 'already-running'));
}
export const lastCursor = (page) => page.evaluate(() => window.__shell.cursor);

export function xdotool(display, ...args) {
  return xTool(display, 'xdotool', args);
}

export function xprop(display, ...args) {
  return xTool(display, 'xprop', args);
}

function xTool(display, tool, args) {
  const done = spawnSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`${tool} ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
}

// Makes `window` the active one, as a window manager would say (tests run
// without one).
export function activate(display, window) {
  xprop(display, '-root', '-f', '_NET_ACTIVE_WINDOW', '32c', '-set', '_NET_ACTIVE_WINDOW', String(window));
}

const gtkTestWindow = path.join(here, '../support/gtk-test-window.py');

// Whether Debian's Python can show a GTK 3 window (python3-gi, gir1.2-gtk-3.0).
export function gtkAvailable() {
  const done = spawnSync('/usr/bin/python3', ['-c', 'import gi; gi.require_version("Gtk", "3.0")'], { stdio: 'ignore' });
  return done.status === 0;
}

// The GTK test window of tests/support; `report` settles with its first
// line (pid, xid, title, widget rectangles).
export function startGtkWindow(display, args = []) {
  const child = spawn('/usr/bin/python3', [gtkTestWindow, ...args], {
    env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const report = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      output += d;
      const end = output.indexOf('\n');
      if (end >= 0) resolve(JSON.parse(output.slice(0, end)));
    });
    child.on('exit', (code) => reject(new Error(`the GTK window ended with ${code}`)));
  });
  return { child, report };
}

// The program and its web-engine children.
export function processTree(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  const all = [];
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return all;
}

// User plus system clock ticks of the processes.
export function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// A private PulseAudio daemon's folder and environment under a test home
// (the program reaches it through PULSE_SERVER).
export function pulseSetup(home) {
  const dir = path.join(home.root, 'pulse');
  fs.mkdirSync(dir, { mode: 0o700 });
  const env = { ...process.env, HOME: home.root, XDG_RUNTIME_DIR: dir, PULSE_SERVER: `unix:${dir}/native` };
  delete env.PULSE_SINK;
  delete env.PULSE_SOURCE;
  return { dir, env };
}

// Starts the daemon with its socket and the given modules (`-L` arguments),
// and waits until it answers; the child is added to `children`.
export async function startPulseDaemon(pulse, modules, children) {
  const daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
    '--use-pid-file=no', '--realtime=no', '--high-priority=no', `--log-target=file:${pulse.dir}/log`,
    '-L', `module-native-protocol-unix socket=${pulse.dir}/native`, ...modules.flatMap((module) => ['-L', module])],
  { env: pulse.env, stdio: 'ignore' });
  children.push(daemon);
  await waitFor('the PulseAudio daemon', () => spawnSync('pactl', ['info'], { env: pulse.env }).status === 0, 30000);
}

// The program with its DevTools port open and the private sound server,
// attached to its overlay page; the page's uncaught errors collect in
// `errors`. The copy is added to `running`.
export async function startWithSound(program, display, home, pulse, running) {
  const port = await freePort();
  const env = { ...programEnvironment(display, home, port), PULSE_SERVER: pulse.env.PULSE_SERVER };
  const copy = launch(program, [], env);
  running.push(copy);
  const page = await attachOverlay(port);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return { ...copy, page, errors };
}

// A copy's exit code, or 'still running' once `ms` have passed.
export const exitedWithin = (copy, ms) => Promise.race([copy.exited, delay(ms).then(() => 'still running')]);

// Asks the program to quit; its exit code, or 'still running' after 20 s.
export async function quitProgram(copy) {
  copy.page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await exitedWithin(copy, 20000);
  await copy.page.__browser.close().catch(() => {});
  return code;
}

// The page of one of the program's windows (`name`.html), once it is there.
export function windowPage(browser, name) {
  return waitFor(`the ${name} page`, async () => {
    for (const context of browser.contexts()) {
      const found = context.pages().find((candidate) => candidate.url().endsWith(`/${name}.html`));
      if (found) return found;
    }
    return null;
  }, 30000);
}

// The onboarding page the program opens without a session, once it is there.
export function onboardingPage(page) {
  return windowPage(page.__browser, 'onboarding');
}

// Escape closes the tour, as a person would, which first tells the overlay
// it is over; the page may be found before its script has wired the key,
// and may be gone before an evaluation answers: press until the window has
// closed.
export function closeTour(tour) {
  return waitFor('the tour to close', async () => {
    if (tour.isClosed()) return true;
    await tour.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))).catch(() => {});
    await delay(300);
    return tour.isClosed();
  }, 30000);
}
