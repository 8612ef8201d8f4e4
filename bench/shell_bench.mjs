// The running program on Xvfb: idle CPU of all its processes (the program
// and its web-engine children, from /proc/<pid>/stat) over 60 s, and the
// delay from an XTest press of ctrl+alt to "ptt-pressed" on the overlay page
// (the hold rule asks for 180 ms; the watcher ticks every 15 ms).
//
//   tests/support/with-xvfb -- node bench/shell_bench.mjs <path of tarvin> [idle seconds, default 60]
//
// With `start` first, start-up time and memory instead (bench/shell_start.mjs).

import { execSync } from 'node:child_process';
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
if (!program) {
  console.error('usage: node bench/shell_bench.mjs <tarvin> [idle seconds]');
  process.exit(2);
}

const ticksPerSecond = Number(execSync('getconf CLK_TCK').toString().trim());
const display = privateDisplay();
const home = temporaryHome();
const port = await freePort();
const copy = launch(program, [], programEnvironment(display, home, port));
try {
  const page = await attachOverlay(port);
  await delay(8000);  // past the start-up threads' first seconds

  const pids = processTree(copy.child.pid);
  const before = cpuTicks(pids);
  const started = Date.now();
  await delay(idleSeconds * 1000);
  const seconds = (Date.now() - started) / 1000;
  const used = (cpuTicks(pids) - before) / ticksPerSecond;
  console.log(`idle CPU over ${seconds.toFixed(1)} s, ${pids.length} processes: ${(100 * used / seconds).toFixed(2)} % of one core (${used.toFixed(2)} s)`);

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
  copy.child.kill('SIGTERM');
  await Promise.race([copy.exited, delay(5000)]);
  if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  home.remove();
}
