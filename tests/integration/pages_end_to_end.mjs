// The real program on Xvfb with a private keyring: the session token kept by
// the core and sent by the overlay after a restart, found in no file of the
// profile; an old token in local storage moved on load; the settings,
// onboarding and gallery windows working on the real core.
//
//   node pages_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  attachOverlay, delay, freePort, launch, privateDisplay, programEnvironment, skipWithout, temporaryHome, waitFor,
  windowPage,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node pages_end_to_end.mjs <tarvin>');
  process.exit(2);
}
skipWithout(['dbus-daemon', 'gnome-keyring-daemon']);

const TOKEN = 'tok-de-la-prueba-e2e';
const display = privateDisplay();
const home = temporaryHome();
const daemons = [];
let failed = false;
let relay;
const pageErrors = [];

async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed = true;
    console.log(`not ok - ${name}\n  ${String(e.stack ?? e).replaceAll('\n', '\n  ')}`);
  }
}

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

// The saved settings; none before the first save.
function settingsFile() {
  const file = path.join(home.env.XDG_CONFIG_HOME, 'com.tarvin.app', 'ajustes.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

function filesHolding(root, needle) {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && fs.readFileSync(full).includes(needle)) found.push(full);
    }
  };
  walk(root);
  return found;
}

async function start(env) {
  const port = await freePort();
  const copy = launch(program, [], { ...programEnvironment(display, home, port), ...env });
  const page = await attachOverlay(port);
  const browser = page.__browser;
  const watch = (p) => p.on('pageerror', (error) => pageErrors.push(`${p.url()}: ${error.message}`));
  for (const context of browser.contexts()) {
    context.pages().forEach(watch);
    context.on('page', watch);
  }
  return { copy, page, browser, windowPage: (name) => windowPage(browser, name) };
}

async function quit(running) {
  running.page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([running.copy.exited, delay(20000).then(() => 'still running')]);
  await running.browser.close().catch(() => {});
  return code;
}

try {
  const bus = startKeyring();
  await waitFor('the keyring', () => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: 'utf8' }).stdout.includes('true'));
  relay = await start_fake_relay({ port: 47801 });
  const env = { DBUS_SESSION_BUS_ADDRESS: bus };

  const first = await start(env);
  await first.page.evaluate(async (token) => {
    await window.__VELKO__.invoke('set_session_token', { token });
    localStorage.setItem('usuario', JSON.stringify({ name: 'Ana Prueba', email: 'ana@example.com' }));
  }, TOKEN);
  await check('the first copy quits', async () => assert.equal(await quit(first), 0));

  relay.reset();
  const copy = await start(env);
  await check('after a restart the overlay sends the kept token', async () => {
    await waitFor('the chat history request', () => relay.requests('/chat/history').length > 0, 20000);
    assert.equal(relay.requests('/chat/history')[0].headers.authorization, `Bearer ${TOKEN}`);
  });
  await check('no file of the profile holds the token', async () => {
    assert.deepEqual(filesHolding(home.root, Buffer.from(TOKEN)), []);
    assert.equal(fs.existsSync(path.join(home.env.XDG_DATA_HOME, 'com.tarvin.app', 'sesion')), false);
  });

  await check('the settings window toggles the subtitles into ajustes.json', async () => {
    assert.equal(await copy.page.evaluate(() => window.__VELKO__.invoke('open_settings_panel', {})), null);
    const settings = await copy.windowPage('settings');
    await waitFor('the panel', () => settings.evaluate(() => document.querySelector('.title')?.textContent === 'Cuenta'));
    await settings.evaluate(() => [...document.querySelectorAll('.nav-entry')].find((b) => b.textContent === 'General').click());
    const before = settingsFile().subtitles ?? false;
    await settings.evaluate(() => {
      const row = [...document.querySelectorAll('.row')].find((r) => r.textContent.startsWith('Subtítulos'));
      row.querySelector('input').click();
    });
    await waitFor('the toast', () => settings.evaluate(() => document.querySelector('.toast').textContent === 'Guardado ✓'));
    assert.equal(settingsFile().subtitles, !before);
  });

  await check('the onboarding window starts at the colour and a colour changes cursorColor', async () => {
    await copy.page.evaluate(() => window.__VELKO__.invoke('open_onboarding', {}));
    const tour = await copy.windowPage('onboarding');
    await waitFor('the colour step', () => tour.evaluate(() => document.querySelector('.step h1')?.textContent === 'Elegí un color'));
    await tour.evaluate(() => document.querySelector('.swatch[data-colour="#ef4444"]').click());
    await waitFor('the saved colour', () => settingsFile().cursorColor === '#ef4444');
  });

  await check('the gallery window shows an item saved through save_visual', async () => {
    await copy.page.evaluate(() => window.__VELKO__.invoke('save_visual',
      { item: { kind: 'draw', title: 'Plano de la cocina' }, thumbnail: '' }));
    await copy.page.evaluate(() => window.__VELKO__.invoke('open_gallery_window', {}));
    const gallery = await copy.windowPage('gallery');
    await waitFor('the tile', () => gallery.evaluate(() =>
      [...document.querySelectorAll('.tile .title')].some((t) => t.textContent === 'Plano de la cocina')));
  });

  await check('an old token in local storage moves to the keyring on load', async () => {
    await copy.page.evaluate(async () => {
      await window.__VELKO__.invoke('set_session_token', { token: null });
      localStorage.setItem('sesion', 'tok-viejo-de-local');
    });
    await copy.page.reload();
    await waitFor('the move', () => copy.page.evaluate(async () =>
      localStorage.getItem('sesion') === null &&
      (await window.__VELKO__.invoke('get_session_token', {})) === 'tok-viejo-de-local'));
  });

  await check('no uncaught error on any page', async () => assert.deepEqual(pageErrors, []));
  await check('quit_app ends the program with 0', async () => assert.equal(await quit(copy), 0));
} catch (e) {
  failed = true;
  console.log(`not ok - ${String(e.stack ?? e)}`);
} finally {
  await relay?.close?.();
  for (const daemon of daemons) daemon.kill();
  home.remove();
}
process.exit(failed ? 1 : 0);
