// The running program on Xvfb: idle CPU of all its processes (the program
// and its web-engine children, from /proc/<pid>/stat) over 60 s with the
// mouse still, measured on a copy started without the DevTools port (the
// port alone costs a few points), and, on a second copy with the port open,
// the delay from an XTest press of ctrl+alt to "ptt-pressed" on the overlay
// page (the hold rule asks for 180 ms; the watcher ticks every 15 ms).
//
//   tests/support/with-xvfb -- node bench/shell_bench.mjs <path of tarvin> [idle seconds, default 60] [tour-open]
//
// With `tour-open` the idle CPU is measured with the onboarding window left
// open, waiting for the user, and the key delay is not measured.
//
// With `start` first, start-up time and memory instead (bench/shell_start.mjs).

import { execSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import {
  attachOverlay, cpuTicks, delay, freePort, launch, pageEvents, processTree, programEnvironment, privateDisplay,
  temporaryHome, waitFor, xdotool,
} from '../tests/integration/shell_desktop.mjs';

if (process.argv[2] === 'start') {
  const { benchStart } = await import('./shell_start.mjs');
  await benchStart(process.argv.slice(3));
  process.exit(0);
}

const program = process.argv[2];
const idleSeconds = Number(process.argv[3] ?? 60);
const tourOpen = process.argv[4] === 'tour-open';
if (!program) {
  console.error('usage: node bench/shell_bench.mjs <tarvin> [idle seconds]');
  process.exit(2);
}

const ticksPerSecond = Number(execSync('getconf CLK_TCK').toString().trim());
const display = privateDisplay();
const home = temporaryHome();
const port = await freePort();

// Whether the web engine has started a renderer: the zygote forks them, and
// they keep its command line.
function hasRenderer(pids) {
  const zygote = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=zygote');
    } catch {
      return false;
    }
  };
  const parent = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return 0;
    }
  };
  return pids.some((pid) => zygote(pid) && zygote(parent(pid)));
}

// Without a session the overlay opens the onboarding tour, whose music
// plays for ever; a person closes it with Escape before the program idles.
async function closeTour() {
  const tour = () => spawnSync('xdotool', ['search', '--name', '^Bienvenida'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' })
    .stdout.trim().split('\n').filter(Boolean);
  await waitFor('the onboarding window', () => tour().length > 0, 30000);
  await waitFor('the onboarding window to close', async () => {
    for (const window of tour()) xdotool(display, 'windowfocus', '--sync', window, 'key', 'Escape');
    await delay(500);
    return tour().length === 0;
  }, 30000);
}

// The Xvfb serving the display (tests/support/with-xvfb starts it beside
// this benchmark, a child of one of its ancestors): its share of the idle
// cost is counted too.
function xServer() {
  const stat = (pid) => {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return { name: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')), parent: Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]) };
  };
  const ancestors = new Set();
  for (let pid = process.pid; pid > 1; pid = stat(pid).parent) ancestors.add(pid);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { name, parent } = stat(entry);
      if (name === 'Xvfb' && ancestors.has(parent)) return [Number(entry)];
    } catch { /* gone meanwhile */ }
  }
  return [];
}

async function idleCpu() {
  const quiet = launch(program, [], programEnvironment(display, home, null));
  try {
    await waitFor('a renderer process', () => hasRenderer(processTree(quiet.child.pid)), 30000);
    if (!tourOpen) await closeTour();
    // Past the page's load, the start-up threads' first seconds and the
    // overlay's audio, which rests 30 s after the chime that greets the
    // closed tour.
    await delay(40000);
    const pids = processTree(quiet.child.pid);
    const server = xServer();
    const before = cpuTicks(pids);
    const server_before = cpuTicks(server);
    const started = Date.now();
    await delay(idleSeconds * 1000);
    const seconds = (Date.now() - started) / 1000;
    const used = (cpuTicks(pids) - before) / ticksPerSecond;
    const served = (cpuTicks(server) - server_before) / ticksPerSecond;
    console.log(`idle CPU${tourOpen ? ' with the onboarding window open' : ''} over ${seconds.toFixed(1)} s, ${pids.length} processes, no DevTools port: ${(100 * used / seconds).toFixed(2)} % of one core (${used.toFixed(2)} s); X server ${(100 * served / seconds).toFixed(2)} %`);
  } finally {
    await stop(quiet);
  }
}

async function stop(copy) {
  copy.child.kill('SIGTERM');
  await Promise.race([copy.exited, delay(5000)]);
  if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
}

try {
  await idleCpu();
} catch (e) {
  home.remove();
  throw e;
}
if (tourOpen) {
  home.remove();
  process.exit(0);
}
const copy = launch(program, [], programEnvironment(display, home, port));
try {
  const page = await attachOverlay(port);
  await delay(2000);

  const delays = [];
  for (let round = 0; round < 15; ++round) {
    const seen = (await pageEvents(page)).filter((e) => e.name === 'ptt-pressed').length;
    xdotool(display, 'keydown', 'Control_L', 'keydown', 'Alt_L');
    const pressed = Date.now();
    const event = await waitFor('ptt-pressed', async () =>
      (await pageEvents(page)).filter((e) => e.name === 'ptt-pressed')[seen]);
    delays.push(event.wall - pressed);
    xdotool(display, 'keyup', 'Alt_L', 'keyup', 'Control_L');
    await waitFor('ptt-released', async () =>
      (await pageEvents(page)).filter((e) => e.name === 'ptt-released').length > seen);
    await delay(300);
  }
  delays.sort((a, b) => a - b);
  const median = delays[Math.floor(delays.length / 2)];
  console.log(`XTest press to ptt-pressed over ${delays.length} presses: median ${median} ms, min ${delays[0]} ms, max ${delays[delays.length - 1]} ms`);
  copy.page = page;
  await page.__browser.close().catch(() => {});
} finally {
  await stop(copy);
  home.remove();
}
