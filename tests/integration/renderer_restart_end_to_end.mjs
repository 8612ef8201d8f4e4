// The real program on Xvfb, signed in through a private keyring, when the
// web engine's renderer processes are killed: every window that had a page
// has it back (loaded again, attached to the bridge) within 10 s, the
// overlay is still signed in and says in one line that it restarted its
// view.
//
//   node renderer_restart_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import {
  attachOverlay, chromium, delay, freePort, launch, privateDisplay, processTree, programEnvironment, skipWithout,
  tapChecks, temporaryHome, waitFor,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node renderer_restart_end_to_end.mjs <tarvin>');
  process.exit(2);
}
skipWithout(['dbus-daemon', 'gnome-keyring-daemon']);

const TOKEN = 'tok-de-la-vista-reiniciada';
const RESTARTED = 'Tuve que reiniciar mi vista. Ya estoy de vuelta.';
const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
const daemons = [];
let relay;
let copy;
let browser;

// A private session bus and a keyring unlocked with an empty password.
function startKeyring() {
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'],
    { env: { ...process.env, ...home.env }, encoding: 'utf8' }).trim().split('\n');
  daemons.push({ kill: () => { try { process.kill(Number(pid)); } catch { /* gone */ } } });
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env: { ...process.env, ...home.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('\n');
  daemons.push(keyring);
  return address;
}

const renderers = (pid) => processTree(pid).filter((child) => {
  try {
    return fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
});

// The program's pages as the DevTools port lists them, by address.
async function pageAddresses(port) {
  const listed = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  return listed.filter((target) => target.type === 'page').map((target) => target.url).sort();
}

try {
  const bus = startKeyring();
  await waitFor('the keyring', () => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
  { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: 'utf8' }).stdout.includes('true'));
  relay = await start_fake_relay({ port: 47801 });
  const port = await freePort();
  copy = launch(program, [], { ...programEnvironment(display, home, port), DBUS_SESSION_BUS_ADDRESS: bus });
  const first = await attachOverlay(port);
  await first.evaluate((token) => window.__VELKO__.invoke('set_session_token', { token }), TOKEN);
  // The settings window builds its page when first shown: two windows then.
  await first.evaluate(() => window.__VELKO__.invoke('open_settings_panel', {}));
  await waitFor('the settings page', async () => (await pageAddresses(port)).length === 2);
  await first.__browser.close().catch(() => {});
  const before = await pageAddresses(port);
  console.log(`# pages before: ${before.join(' ')}`);

  const killed = renderers(copy.child.pid);
  assert.ok(killed.length > 0, 'the engine runs renderer processes');
  relay.reset();
  for (const pid of killed) process.kill(pid, 'SIGKILL');
  const ended = Date.now();

  await check('every window has its page back, attached to the bridge, within 10 s', async () => {
    const expected = before.map((address) => `${address}?reiniciada=1`);
    await waitFor('the pages loaded again', async () =>
      JSON.stringify(await pageAddresses(port)) === JSON.stringify(expected), 10000);
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 10000 });
    const pages = browser.contexts().flatMap((context) => context.pages());
    assert.equal(pages.length, before.length);
    for (const page of pages) {
      const left = Math.max(1, 10000 - (Date.now() - ended));
      await waitFor(`the bridge of ${page.url()}`, () => page.evaluate(async () => {
        await window.__VELKO__.invoke('event|listen', { event: 'probe' });
        return true;
      }), left);
    }
    assert.ok(renderers(copy.child.pid).every((pid) => !killed.includes(pid)), 'new renderer processes');
  });

  await check('the overlay says it restarted its view, and it is still signed in', async () => {
    const overlay = browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('/index.html'));
    await waitFor('the line', () => overlay.evaluate(() => document.querySelector('#buddy .bubble')?.textContent), 10000)
      .then((text) => assert.equal(text, RESTARTED));
    await waitFor('the chat history request', () => relay.requests('/chat/history').length > 0, 20000);
    assert.equal(relay.requests('/chat/history')[0].headers.authorization, `Bearer ${TOKEN}`);
  });

  // At least once: the engine keeps a spare renderer, killed with the
  // others, and a page loaded again can land in it before the engine has
  // noticed that it ended, and so end a second time.
  await check('the core logged the ended view of every window, and of windows only', async () => {
    const lines = copy.output().split('\n').filter((line) => line.includes('terminó de forma anormal'));
    const windows = new Set(lines.map((line) => /la vista `([^`]+)`/.exec(line)?.[1]));
    assert.deepEqual([...windows].sort(), ['overlay', 'settings'], lines.join('\n'));
    assert.ok(lines.length <= 2 * before.length, lines.join('\n'));
  });

  const overlay = browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('/index.html'));
  overlay.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await check('the program quits cleanly', async () => assert.equal(code, 0));
} catch (e) {
  checks.fail(e);
} finally {
  await browser?.close().catch(() => {});
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  for (const daemon of daemons) daemon.kill();
  await relay?.close();
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
