// What a turning 3-D scene costs the running program on Xvfb (a software
// rasteriser draws its WebGL there), for one or two builds in paired rounds
// (each round runs every build once, in turn, so both see the same machine
// load): the idle CPU of the program's own process and of all its
// processes with the onboarding window left open, then, with a scene of
// ten labelled torus knots opened as a saved item, whether it drew, the CPU
// of the program's own process (where the rasteriser and the compositor
// work), of the scene's renderer and of all the processes, the frames the
// scene drew a second, and the slowest bridge answer. The DevTools port is
// open in both builds alike.
//
//   tests/support/with-xvfb -- node bench/scene_bench.mjs <tarvin> [<other tarvin>] [rounds, default 3]

import { execSync } from 'node:child_process';
import os from 'node:os';
import {
  attachOverlay, cpuTicks, delay, freePort, launch, processTree, programEnvironment, privateDisplay, temporaryHome,
  waitFor,
} from '../tests/integration/shell_desktop.mjs';
import { KNOTS } from '../tests/integration/scene_models.mjs';
import { median } from './shell_start.mjs';

const SETTLE_MS = 20000;
const IDLE_MS = 30000;
const TURNING_MS = 20000;

// The knots, counting the frames they draw.
const COUNTED_KNOTS = `${KNOTS}
const build_knots = build;
build = (THREE, scene, api) => {
  build_knots(THREE, scene, api);
  api.onFrame(() => { globalThis.__drawn = (globalThis.__drawn ?? 0) + 1; });
};`;

const ticksPerSecond = Number(execSync('getconf CLK_TCK').toString().trim());

// Percent of one core used by `pids` while `body` runs.
async function cpuWhile(pids, body) {
  const before = pids.map((group) => cpuTicks(group()));
  const began = Date.now();
  const result = await body();
  const seconds = (Date.now() - began) / 1000;
  return { shares: pids.map((group, i) => (100 * (cpuTicks(group()) - before[i])) / ticksPerSecond / seconds), result };
}

async function once(program, display) {
  const home = temporaryHome();
  const port = await freePort();
  const copy = launch(program, [], programEnvironment(display, home, port));
  const root = copy.child.pid;
  try {
    const page = await attachOverlay(port);
    await delay(SETTLE_MS);
    const before = new Set(processTree(root));
    const idle = await cpuWhile([() => [root], () => processTree(root)], () => delay(IDLE_MS));
    await page.evaluate((item) => window.__VELKO__.invoke('event|emit_to', {
      target: 'overlay', event: 'open-saved', payload: item,
    }), { kind: 'scene', title: 'nudos', code: COUNTED_KNOTS, parts: [] });
    const state = await waitFor('the scene ready or failed', () => page.evaluate(() => {
      const card = document.querySelector('.visual-card.scene');
      const status = card?.querySelector('.scene-status');
      if (status?.querySelector('.scene-retry')) return 'failed';
      return card?.querySelector('.scene-frame') && !status ? 'drew' : null;
    }), 60000);
    await delay(3000);
    const scene = () => processTree(root).filter((pid) => !before.has(pid));
    const frame = () => page.frames().find((f) => f.parentFrame() && f.parentFrame() !== page.mainFrame());
    const drawn = async () => (await frame()?.evaluate(() => globalThis.__drawn ?? 0).catch(() => 0)) ?? 0;
    const drawn_before = await drawn();
    const turning = await cpuWhile([() => [root], scene, () => processTree(root)], async () => {
      let slowest = 0;
      const end = Date.now() + TURNING_MS;
      while (Date.now() < end) {
        const asked = Date.now();
        await page.evaluate(() => window.__VELKO__.invoke('chatlog_read', {}));
        slowest = Math.max(slowest, Date.now() - asked);
        await delay(500);
      }
      return slowest;
    });
    const frames = ((await drawn()) - drawn_before) / (TURNING_MS / 1000);
    page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
    await Promise.race([copy.exited, delay(20000)]);
    await page.__browser.close().catch(() => {});
    return {
      idle_own: idle.shares[0], idle_all: idle.shares[1], state,
      own: turning.shares[0], scene: turning.shares[1], all: turning.shares[2], frames, slowest: turning.result,
    };
  } finally {
    if (copy.child.exitCode === null && copy.child.signalCode === null) copy.child.kill('SIGKILL');
    home.remove();
  }
}

const args = process.argv.slice(2);
const numeric = args.length > 1 && /^\d+$/.test(args[args.length - 1]);
const rounds = numeric ? Number(args[args.length - 1]) : 3;
const programs = numeric ? args.slice(0, -1) : args;
if (programs.length === 0 || programs.length > 2) {
  console.error('usage: node bench/scene_bench.mjs <tarvin> [<other tarvin>] [rounds]');
  process.exit(2);
}
const display = privateDisplay();
const figures = programs.map(() => []);
const loads = [];
for (let round = 0; round < rounds; ++round) {
  loads.push(os.loadavg()[0]);
  for (const [index, program] of programs.entries()) figures[index].push(await once(program, display));
}
console.log(`${rounds} paired rounds on ${os.cpus().length} cores, load average ${median(loads).toFixed(1)} (median of the rounds' 1-minute figure)`);
const each = (list, key, digits = 1) => list.map((one) => one[key].toFixed(digits)).join(', ');
for (const [index, program] of programs.entries()) {
  const f = figures[index];
  const med = (key) => median(f.map((one) => one[key])).toFixed(1);
  console.log(`${program}:`);
  console.log(`  idle, onboarding open, ${IDLE_MS / 1000} s: the program's own process ${med('idle_own')} % of a core (${each(f, 'idle_own')}), all its processes ${med('idle_all')} % (${each(f, 'idle_all')})`);
  console.log(`  the scene: ${f.map((one) => one.state).join(', ')}`);
  console.log(`  while it turns, ${TURNING_MS / 1000} s: the program's own process ${med('own')} % of a core (${each(f, 'own')}), the scene's processes ${med('scene')} % (${each(f, 'scene')}), all ${med('all')} % (${each(f, 'all')}); ${med('frames')} frames drawn a second (${each(f, 'frames')}); slowest bridge answer ${med('slowest')} ms (${each(f, 'slowest', 0)})`);
}
process.exit(0);
