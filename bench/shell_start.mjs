// Start and memory of the running program on Xvfb, for one or two builds in
// paired rounds (each round runs every build once, in turn, so both see the
// same machine load): the delay from spawning the program to the overlay
// page's load event, with a fresh home (the web engine's profile is created)
// and again with the home of that first run; and the proportional set size
// (PSS, /proc/<pid>/smaps_rollup) of all the program's processes with the
// overlay alone, and again once the onboarding tour has opened. Beside the
// load event, each start is cut into its steps: spawn to the first web-engine
// process (the process and the application), to the overlay's navigation
// (the engine and its profile), the page's response, its HTML, its module
// script (to DOMContentLoaded), the load event and the first paint.
//
//   tests/support/with-xvfb -- node bench/shell_bench.mjs start <tarvin> [<other tarvin>] [rounds, default 5]

import fs from 'node:fs';
import os from 'node:os';
import {
  attachOverlay, chromium, delay, freePort, launch, processTree, programEnvironment, privateDisplay, temporaryHome,
  waitFor,
} from '../tests/integration/shell_desktop.mjs';

const SETTLE_MS = 6000;
const SAMPLES = 5;  // one a second: frames in flight make single readings jumpy

const ticksPerSecond = 100;

// When a process started, in ms since boot (to the kernel's 10 ms).
function startedMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (1000 * Number(fields[19])) / ticksPerSecond;
}

// The steps of one start, in ms from spawn, read once the overlay has loaded.
async function startSteps(page, root, spawned) {
  // The program's own start stands for the spawn: both are read off the
  // kernel's clock since boot.
  const engine = processTree(root).filter((pid) => pid !== root).map((pid) => startedMs(pid) - startedMs(root));
  const page_times = await page.evaluate(() => {
    const t = performance.timing;
    const paint = performance.getEntriesByName('first-paint')[0];
    return {
      navigation: performance.timeOrigin,
      response: t.responseEnd,
      interactive: t.domInteractive,
      content: t.domContentLoadedEventEnd,
      load: t.loadEventStart,
      paint: paint ? performance.timeOrigin + paint.startTime : null,
    };
  });
  const from_spawn = (ms) => (ms === null ? null : Math.round(ms - spawned));
  return {
    engine: engine.length ? Math.round(Math.min(...engine)) : null,
    navigation: from_spawn(page_times.navigation),
    response: from_spawn(page_times.response),
    html: from_spawn(page_times.interactive),
    script: from_spawn(page_times.content),
    load: from_spawn(page_times.load),
    paint: from_spawn(page_times.paint),
  };
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// The median of SAMPLES readings of the PSS of the tree under `root`, and
// the count of its processes.
async function treePss(root) {
  const readings = [];
  let processes = 0;
  for (let i = 0; i < SAMPLES; ++i) {
    if (i > 0) await delay(1000);
    const pids = processTree(root);
    processes = pids.length;
    readings.push(pssKiB(pids));
  }
  return { pss: median(readings), processes };
}

// The page of `name`.html among the engine's pages, once it exists.
async function windowPage(browser, name, limitMs = 30000) {
  return waitFor(`the ${name} page`, async () => {
    for (const context of browser.contexts())
      for (const candidate of context.pages()) if (candidate.url().endsWith(`/${name}.html`)) return candidate;
    return null;
  }, limitMs);
}

async function quit(copy, page) {
  page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  await Promise.race([copy.exited, delay(20000)]);
  if (copy.child.exitCode === null && copy.child.signalCode === null) copy.child.kill('SIGKILL');
  await page.__browser.close().catch(() => {});
}

// One start: milliseconds from spawn to the overlay's load event. The first
// start of a home leaves a session token in the pages' storage (there is no
// secret store here), so that later starts do not open the tour by
// themselves; with `memory`, the PSS of the overlay alone and then with the
// tour opened through `open_onboarding`.
async function startOnce(program, display, home, memory) {
  const port = await freePort();
  const spawned = Date.now();
  const copy = launch(program, [], programEnvironment(display, home, port));
  const page = await attachOverlay(port);
  const loaded = await waitFor('the load event', () => page.evaluate(() => performance.timing.loadEventStart));
  const result = { startMs: loaded - spawned, steps: await startSteps(page, copy.child.pid, spawned) };
  try {
    if (!memory) {
      await page.evaluate(() => localStorage.setItem('sesion', 'bench-token'));
      return result;
    }
    await delay(SETTLE_MS);
    const alone = await treePss(copy.child.pid);
    result.alonePss = alone.pss;
    result.aloneProcesses = alone.processes;
    await page.evaluate(() => window.__VELKO__.invoke('open_onboarding', {}));
    await windowPage(page.__browser, 'onboarding');
    await delay(SETTLE_MS);
    const withTour = await treePss(copy.child.pid);
    result.tourPss = withTour.pss;
    result.tourProcesses = withTour.processes;
  } finally {
    await quit(copy, page);
  }
  return result;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export async function benchStart(args) {
  const numeric = args.length > 1 && /^\d+$/.test(args[args.length - 1]);
  const rounds = numeric ? Number(args[args.length - 1]) : 5;
  const programs = numeric ? args.slice(0, -1) : args;
  if (programs.length === 0 || programs.length > 2) {
    console.error('usage: node bench/shell_bench.mjs start <tarvin> [<other tarvin>] [rounds]');
    process.exit(2);
  }
  const display = privateDisplay();
  const figures = programs.map(() => ({ cold: [], warm: [], steps: [], tourPss: [], alonePss: [], tourProcesses: 0, aloneProcesses: 0 }));
  const loads = [];
  for (let round = 0; round < rounds; ++round) {
    loads.push(os.loadavg()[0]);
    for (const [index, program] of programs.entries()) {
      const home = temporaryHome();
      try {
        const cold = await startOnce(program, display, home, false);
        const warm = await startOnce(program, display, home, true);
        const f = figures[index];
        f.cold.push(cold.startMs);
        f.warm.push(warm.startMs);
        f.steps.push(warm.steps);
        f.tourPss.push(warm.tourPss / 1024);
        f.alonePss.push(warm.alonePss / 1024);
        f.tourProcesses = warm.tourProcesses;
        f.aloneProcesses = warm.aloneProcesses;
      } finally {
        home.remove();
      }
    }
  }
  console.log(`${rounds} paired rounds on ${os.cpus().length} cores, load average ${median(loads).toFixed(1)} (median of the rounds' 1-minute figure)`);
  for (const [index, program] of programs.entries()) {
    const f = figures[index];
    console.log(`${program}:`);
    console.log(`  spawn to overlay load event: median ${median(f.cold)} ms with a new profile, ${median(f.warm)} ms with the profile kept (each: ${f.warm.join(', ')} ms)`);
    const step = (key) => median(f.steps.map((one) => one[key]).filter((ms) => ms !== null));
    console.log(`  steps with the profile kept, ms from spawn (medians): first engine process ${step('engine')}, overlay navigation ${step('navigation')}, response ${step('response')}, HTML parsed ${step('html')}, script run (DOMContentLoaded) ${step('script')}, load event ${step('load')}, first paint ${step('paint')}`);
    // Each step's own length, the median of each start's: the machine's load
    // moves whole starts, which the sums from spawn above carry along.
    const own = (from, to) => median(f.steps.filter((one) => one[from] !== null && one[to] !== null).map((one) => one[to] - one[from]));
    console.log(`  each step's own ms with the profile kept (medians): process and application ${step('engine')}, engine and profile ${own('engine', 'navigation')}, the page's response ${own('navigation', 'response')}, its HTML ${own('response', 'html')}, its script ${own('html', 'script')}, then the load event ${own('script', 'load')}; navigation to first paint ${own('navigation', 'paint')}`);
    console.log(`  PSS, overlay and onboarding: median ${median(f.tourPss).toFixed(0)} MiB (${f.tourProcesses} processes)`);
    console.log(`  PSS, overlay alone: median ${median(f.alonePss).toFixed(0)} MiB (${f.aloneProcesses} processes)`);
  }
}
