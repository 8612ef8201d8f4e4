// The running program on Xvfb with a private keyring: `get_session_token` as
// the overlay page gets it (the bridge, the blocking pool, the D-Bus question
// whether a Secret Service is there and libsecret's lookup) beside
// `secret-tool lookup` of the same entry on the same keyring (target: at most
// half its time), and a settings switch from the click to its toast with the
// real save of ajustes.json (aim: under 100 ms).
//
// With the harness's path as a fourth argument it also times the same command
// inside velko-call (no window, no bridge), a sequence of them in one process.
//
//   tests/support/with-xvfb -- node bench/ui/pages_bench.mjs <path of tarvin> <relay base> [rounds, default 40] [velko-call]

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  attachOverlay, delay, freePort, launch, programEnvironment, privateDisplay, temporaryHome, waitFor,
} from '../../tests/integration/shell_desktop.mjs';

const [program, relayBase] = process.argv.slice(2);
const rounds = Number(process.argv[4] ?? 40);
const harness = process.argv[5];
if (!program || !relayBase) {
  console.error('usage: node bench/ui/pages_bench.mjs <tarvin> <relay base> [rounds]');
  process.exit(2);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const display = privateDisplay();
const home = temporaryHome();
const [address, busPid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'],
  { env: { ...process.env, ...home.env }, encoding: 'utf8' }).trim().split('\n');
const busEnv = { ...process.env, ...home.env, DBUS_SESSION_BUS_ADDRESS: address };
const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
  { env: busEnv, stdio: ['pipe', 'ignore', 'ignore'] });
keyring.stdin.end('\n');
let copy;
try {
  await waitFor('the keyring', () => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
  { env: busEnv, encoding: 'utf8' }).stdout.includes('true'));
  const port = await freePort();
  copy = launch(program, [], { ...programEnvironment(display, home, port), DBUS_SESSION_BUS_ADDRESS: address });
  const page = await attachOverlay(port);
  await page.evaluate(() => window.__VELKO__.invoke('set_session_token', { token: 'tok-del-bench' }));

  // The program: each call timed in the page, from the invoke to its answer.
  const program_ms = await page.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n + 3; i++) {
      const start = performance.now();
      const token = await window.__VELKO__.invoke('get_session_token', {});
      if (token !== 'tok-del-bench') throw new Error('wrong token ' + token);
      if (i >= 3) times.push(performance.now() - start);
    }
    return times;
  }, rounds);
  // secret-tool: the same lookup, process start included, as a script would run it.
  const tool_ms = [];
  for (let i = 0; i < rounds + 3; i++) {
    const start = process.hrtime.bigint();
    const out = execFileSync('secret-tool', ['lookup', 'relay', relayBase], { env: busEnv, encoding: 'utf8' });
    if (out.trim() !== 'tok-del-bench') throw new Error('secret-tool found ' + out);
    if (i >= 3) tool_ms.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  // The bridge alone, for scale: a command that only copies a record.
  const bridge_ms = await page.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await window.__VELKO__.invoke('get_settings', {});
      times.push(performance.now() - start);
    }
    return times;
  }, rounds);
  // An asynchronous command that does nothing on the pool (a file task
  // without paths is refused at once), for the pool's share.
  const pool_ms = await page.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await window.__VELKO__.invoke('file_task', { task: 'comprimir', paths: [] }).catch(() => {});
      times.push(performance.now() - start);
    }
    return times;
  }, rounds);
  const ours = median(program_ms);
  const theirs = median(tool_ms);
  console.log(`get_session_token (program, in the page): median ${ours.toFixed(2)} ms over ${rounds}`);
  console.log(`secret-tool lookup (same keyring):       median ${theirs.toFixed(2)} ms over ${rounds}`);
  console.log(`ratio ${(ours / theirs).toFixed(2)}x (target at most 0.5x)`);
  console.log(`  the bridge alone (get_settings):         median ${median(bridge_ms).toFixed(2)} ms`);
  console.log(`  an empty task on the blocking pool:      median ${median(pool_ms).toFixed(2)} ms`);
  if (harness) {
    const run = (count) => {
      const steps = Array.from({ length: count }, () => ['get_session_token', '{}']).flat();
      const start = process.hrtime.bigint();
      execFileSync(harness, ['--sequence', ...steps], { env: busEnv, stdio: 'ignore' });
      return Number(process.hrtime.bigint() - start) / 1e6;
    };
    const each = (run(rounds + 1) - run(1)) / rounds;
    console.log(`  the same command inside velko-call:      ${each.toFixed(2)} ms each over ${rounds} in one process`);
  }

  // A settings switch to its toast, with the real save behind it.
  await page.evaluate(() => window.__VELKO__.invoke('open_settings_panel', {}));
  const settings = await waitFor('the settings page', async () => {
    for (const context of page.__browser.contexts()) {
      for (const candidate of context.pages()) if (candidate.url().endsWith('/settings.html')) return candidate;
    }
    return null;
  });
  await waitFor('the panel', () => settings.evaluate(() => document.querySelector('.title')?.textContent === 'Cuenta'));
  await settings.evaluate(() => [...document.querySelectorAll('.nav-entry')].find((b) => b.textContent === 'General').click());
  const toggle_ms = await settings.evaluate(async (n) => {
    const input = [...document.querySelectorAll('.row')].find((r) => r.textContent.startsWith('Subtítulos')).querySelector('input');
    const toast = document.querySelector('.toast');
    const times = [];
    for (let i = 0; i < n; i++) {
      toast.textContent = '';
      const shown = new Promise((resolve) => {
        const watcher = new MutationObserver(() => {
          if (toast.textContent === 'Guardado ✓') {
            watcher.disconnect();
            resolve();
          }
        });
        watcher.observe(toast, { childList: true, characterData: true, subtree: true });
      });
      const start = performance.now();
      input.click();
      await shown;
      times.push(performance.now() - start);
    }
    return times;
  }, Math.min(rounds, 20));
  console.log(`settings switch to "Guardado ✓" with the save: median ${median(toggle_ms).toFixed(2)} ms, ` +
    `worst ${Math.max(...toggle_ms).toFixed(2)} ms over ${toggle_ms.length} (aim under 100 ms)`);
  // Of that, the core's save alone as the page waits for it.
  const save_ms = await settings.evaluate(async (n) => {
    const current = await window.__VELKO__.invoke('get_settings', {});
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await window.__VELKO__.invoke('save_settings', { settings: { ...current, subtitles: i % 2 === 0 } });
      times.push(performance.now() - start);
    }
    return times;
  }, Math.min(rounds, 20));
  console.log(`  of which save_settings from the page: median ${median(save_ms).toFixed(2)} ms`);
  page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  await Promise.race([copy.exited, delay(15000)]);
  await page.__browser.close().catch(() => {});
} finally {
  try { process.kill(Number(busPid)); } catch { /* gone */ }
  keyring.kill();
  home.remove();
}
