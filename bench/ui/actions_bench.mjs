// Costs of acting and of the realtime voice, run on Xvfb:
//
//   tests/support/with-xvfb -- node bench/ui/actions_bench.mjs <path of tarvin> [clicks, default 200]
//
// 1. A CLICK tag's path in the running program: the tag read by the page's
//    action runner, click-through confirmed and `mouse_click` answered by the
//    core (XTest), the settle pause and the buddy's flight left out; beside
//    it `xdotool mousemove X Y click 1` doing the same click from outside.
// 2. The realtime voice against the fake API on loopback: 200 back-to-back
//    100 ms audio deltas (the gaps between the scheduled buffers, which
//    should all be 0), and the period of the microphone pump (80 ms asked).

import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { start_fake_realtime } from '../../tests/fakes/realtime/fake_realtime.mjs';
import { start_fake_relay } from '../../tests/fakes/relay/fake_relay.mjs';
import {
  attachOverlay, delay, freePort, launch, programEnvironment, privateDisplay, temporaryHome,
} from '../../tests/integration/shell_desktop.mjs';
import { RealtimeVoice } from '../../ui/src/overlay/realtime.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../ui/package.json'));
const esbuild = require('esbuild');
const { WebSocket } = require('ws');

const program = process.argv[2];
const clicks = Number(process.argv[3] ?? 200);
if (!program) {
  console.error('usage: node bench/ui/actions_bench.mjs <tarvin> [clicks]');
  process.exit(2);
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
}
const ms = (value) => `${value.toFixed(2)} ms`;

async function click_path() {
  const display = privateDisplay();
  const home = temporaryHome();
  const port = await freePort();
  const copy = launch(program, [], programEnvironment(display, home, port));
  try {
    const page = await attachOverlay(port);
    await delay(3000); // past the start-up's first work
    // The page's own action runner, bundled as the page bundles it.
    const bundled = await esbuild.build({
      entryPoints: [path.join(here, '../../ui/src/overlay/actions.js')],
      bundle: true,
      format: 'iife',
      globalName: '__velko_actions',
      write: false,
      target: ['chrome102'],
    });
    await page.addScriptTag({ content: bundled.outputFiles[0].text });
    const points = Array.from({ length: clicks }, (_, i) => [200 + (i % 20) * 30, 300 + Math.floor(i / 20) * 20]);
    const page_times = await page.evaluate(async (spots) => {
      const { create_actions, parse_actions } = globalThis.__velko_actions;
      const invoke = (name, args) => window.__VELKO__.invoke(name, args);
      // Settle pauses and flights left out: the path from the tag to the click.
      const actions = create_actions({ invoke, wait: async () => {}, connectors: {} });
      const screen = { is_cursor_screen: false, monitor_x: 0, monitor_y: 0, offset_x: 0, offset_y: 0,
        image_to_overlay: 1, scale: 1 };
      const context = { screens: [screen], flyTo: async () => {}, stillRunning: () => true };
      const times = [];
      for (const [x, y] of spots) {
        const start = performance.now();
        const result = await actions.run_actions(parse_actions(`[CLICK:${x},${y}]`), context);
        times.push(performance.now() - start);
        if (!result.startsWith('hice clic')) throw new Error(result);
      }
      return times;
    }, points);
    const xdotool_times = points.map(([x, y]) => {
      const start = performance.now();
      const done = spawnSync('xdotool', ['mousemove', String(x), String(y), 'click', '1'], {
        env: { ...process.env, DISPLAY: display },
      });
      if (done.status !== 0) throw new Error(String(done.stderr));
      return performance.now() - start;
    });
    const ours = stats(page_times);
    const theirs = stats(xdotool_times);
    console.log(`CLICK tag to mouse_click answered (${clicks} clicks): median ${ms(ours.median)}, p95 ${ms(ours.p95)}`);
    console.log(`xdotool mousemove X Y click 1:              median ${ms(theirs.median)}, p95 ${ms(theirs.p95)}`);
    console.log(`ratio (median, ours / xdotool): ${(ours.median / theirs.median).toFixed(2)}x (target <= 1.0x)`);
    page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
    await Promise.race([copy.exited, delay(20000)]);
    await page.__browser.close().catch(() => {});
  } finally {
    if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
    home.remove();
  }
}

// An audio context whose clock is the real one; buffers only record when
// they were scheduled.
function clocked_audio() {
  const began = performance.now();
  const context = {
    get currentTime() {
      return (performance.now() - began) / 1000;
    },
    destination: {},
    scheduled: [],
    createBuffer: (channels, length, rate) => {
      const data = new Float32Array(length);
      return { duration: length / rate, getChannelData: () => data };
    },
    createBufferSource() {
      const source = { connect() {}, stop() {} };
      source.start = (at) => context.scheduled.push({ at, duration: source.buffer.duration });
      return source;
    },
  };
  return context;
}

function real_clock() {
  return {
    now: () => Date.now(),
    set_timeout: (fn, wait) => setTimeout(fn, wait),
    clear_timeout: (id) => clearTimeout(id),
  };
}

async function realtime_costs() {
  const relay = await start_fake_relay();
  const api = await start_fake_realtime();
  const pulls = [];
  const audio = clocked_audio();
  const voice = new RealtimeVoice({
    base_url: api.url,
    WebSocket,
    open_session: async (body) =>
      (await fetch(relay.url + '/realtime/session', { method: 'POST', body: JSON.stringify(body) })).json(),
    take_chunk: async () => {
      pulls.push(performance.now());
      return Buffer.alloc(3840).toString('base64');
    },
    clock: real_clock(),
    create_audio_context: () => audio,
    page_now: () => performance.now(),
    log: { error: () => {} },
  });
  try {
    api.script('response', [[{ type: 'response.created', response: {} }, ...Array(200).fill({ audio_ms: 100 })]]);
    await voice.connect();
    voice.send({ type: 'response.create' });
    const end = Date.now() + 30000;
    while (audio.scheduled.length < 200 && Date.now() < end) await delay(10);
    const gaps = audio.scheduled.slice(1).map((buffer, i) => {
      const previous = audio.scheduled[i];
      return Math.abs(buffer.at - (previous.at + previous.duration));
    });
    const largest = Math.max(...gaps);
    console.log(`200 back-to-back 100 ms deltas: ${gaps.filter((gap) => gap > 1e-9).length} gaps, largest ${(largest * 1000).toFixed(6)} ms`);

    voice.startListening();
    await delay(8200);
    await voice.finishListening({});
    const periods = pulls.slice(1, -1).map((at, i) => at - pulls[i]);
    const pump = stats(periods);
    console.log(`microphone pump period (${periods.length} ticks): median ${ms(pump.median)}, p95 ${ms(pump.p95)} (80 ms asked)`);
  } finally {
    voice.reset();
    await api.close();
    await relay.close();
  }
}

await click_path();
await realtime_costs();
process.exit(0);
