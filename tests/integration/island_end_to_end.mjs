// The typing box, dictation, a file dropped on the island and the scam
// warning in the real program on Xvfb, with a private PulseAudio (a 440 Hz
// sine as the microphone), the fake relay on 47801 (the test build's
// address) and an X window standing in for the program the person works in.
// The music strip and the ducking play against a scripted MPRIS player on a
// session bus of the test's own and a tone stream of that player's name.
// The checks of commands the core does not have yet say so and skip.
//
//   node island_end_to_end.mjs <path of tarvin> <path of x_input_target> [<path of fake-mpris>]

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  activate, delay, privateDisplay, pulseSetup, quitProgram, skipWithout, startPulseDaemon, startWithSound, tapChecks,
  temporaryHome, waitFor, xdotool, xprop,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';

const [program, inputTarget, fakeMpris] = process.argv.slice(2);
if (!program || !inputTarget) {
  console.error('usage: node island_end_to_end.mjs <tarvin> <x_input_target>');
  process.exit(2);
}
skipWithout(['pulseaudio', 'pactl', 'xdotool', 'xprop']);

const display = privateDisplay();
const home = temporaryHome();
const running = [];
const children = [];
const checks = tapChecks();
const { check } = checks;
let relay;

const pulse = pulseSetup(home);

async function startPulse() {
  await startPulseDaemon(pulse, ['module-null-sink sink_name=velko_speakers',
    'module-sine-source source_name=velko_tone frequency=440'], children);
  spawnSync('pactl', ['set-default-source', 'velko_tone'], { env: pulse.env });
  spawnSync('pactl', ['set-default-sink', 'velko_speakers'], { env: pulse.env });
}

// A window that reports its key presses; `as` names its executable (a copy
// of the target under that name), `title` its window name.
function startInputTarget({ as = null, title = null, geometry = ['600', '400', '400', '300'] } = {}) {
  let binary = inputTarget;
  if (as) {
    binary = path.join(home.root, 'bin', as);
    fs.mkdirSync(path.dirname(binary), { recursive: true });
    fs.copyFileSync(inputTarget, binary);
    fs.chmodSync(binary, 0o755);
  }
  const named = () => {
    try {
      return xdotool(display, 'search', '--name', '^velko-input-target$').trim().split('\n').filter(Boolean);
    } catch {
      return []; // none yet
    }
  };
  const before = new Set(named());
  const target = spawn(binary, geometry, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(target);
  const lines = [];
  let buffer = '';
  target.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) lines.push(JSON.parse(buffer.slice(0, end)));
  });
  const ready = waitFor('the input target', () => lines.some((line) => line.type === 'ready')).then(() => {
    const id = named().find((window) => !before.has(window));
    // Without a window manager no one sets the owner's pid.
    xprop(display, '-id', id, '-f', '_NET_WM_PID', '32c', '-set', '_NET_WM_PID', String(target.pid));
    if (title) xdotool(display, 'set_window', '--name', title, id);
    return id;
  });
  return { child: target, lines, ready, keys: () => lines.filter((line) => line.type === 'KeyPress') };
}

const start = () => startWithSound(program, display, home, pulse, running);

// A session bus for the program, with a keyring (the session token lives in
// the Secret Service when there is a bus), a scripted player on it and a
// tone that the player's program plays at a known level; null when the
// tools for it are missing.
const MUSIC_LEVEL = 48000;
async function startPlayer() {
  const tools = ['dbus-daemon', 'gnome-keyring-daemon', 'sox', 'pacat', 'jq'];
  if (!fakeMpris || tools.some((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0)) return null;
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'],
    { encoding: 'utf8' }).trim().split('\n');
  children.push({ exitCode: null, kill: () => { try { process.kill(Number(pid)); } catch { /* gone */ } } });
  process.env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env: { ...process.env, ...home.env }, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('\n');
  children.push(keyring);
  const player = spawn(fakeMpris, ['spotify', path.join(home.root, 'spotify.log'), 'title=Zamba de mi esperanza',
    'artist=Uno', 'length=215000000', 'position=42000000', 'status=Playing'],
  { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(player);
  let said = '';
  player.stdout.on('data', (data) => { said += data; });
  await waitFor('the fake player', () => said.includes('ready'), 20000);
  const tone = spawn('sh', ['-c', 'sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 600 sine 440 vol 0.5 | ' +
    'PULSE_PROP="application.process.binary=spotify application.name=spotify" pacat --raw --rate=44100 ' +
    '--channels=2 --format=s16le --client-name=spotify'], { env: { ...process.env, ...pulse.env }, stdio: 'ignore',
    detached: true });
  children.push({ get exitCode() { return tone.exitCode; }, kill: () => { try { process.kill(-tone.pid); } catch { /* gone */ } } });
  const index = () => spawnSync('sh', ['-c', 'pactl -f json list sink-inputs | jq -r \'.[] | ' +
    'select(.properties."application.process.binary" == "spotify") | .index\' | head -1'],
  { env: pulse.env, encoding: 'utf8' }).stdout.trim();
  await waitFor('the tone plays', () => index() !== '', 20000);
  spawnSync('pactl', ['set-sink-input-volume', index(), String(MUSIC_LEVEL)], { env: pulse.env });
  return {
    volume: () => Number(spawnSync('sh', ['-c', 'pactl -f json list sink-inputs | jq -r \'[.[] | ' +
      'select(.properties."application.process.binary" == "spotify") | .volume[].value] | max\''],
    { env: pulse.env, encoding: 'utf8' }).stdout.trim()),
  };
}
const quit = quitProgram;

// Whether the core has a command yet ("Command <name> not found" otherwise).
async function hasCommand(page, name) {
  return page.evaluate(async (command) => {
    try {
      await window.__VELKO__.invoke(command, {});
      return true;
    } catch (error) {
      return !String(error?.message ?? error).includes('not found');
    }
  }, name);
}

const textBoxOpen = (page) => page.evaluate(() => Boolean(document.querySelector('.text-box:not(.closing)')));

function doubleCtrl() {
  xdotool(display, 'keydown', 'Control_L', 'sleep', '0.1', 'keyup', 'Control_L', 'sleep', '0.15',
    'keydown', 'Control_L', 'sleep', '0.1', 'keyup', 'Control_L');
}

try {
  await startPulse();
  relay = await start_fake_relay({ port: 47801 });
  const target = startInputTarget();
  const targetWindow = await target.ready;

  const player = await startPlayer();
  const first = await start();
  await first.page.evaluate(() => {
    localStorage.setItem('sesion', 'token-de-prueba');
    localStorage.setItem('usuario', JSON.stringify({ name: 'Ana Prueba', email: 'ana@example.com' }));
    localStorage.setItem('isla-forjada', '1');
  });
  await first.page.evaluate(async () => {
    const settings = await window.__VELKO__.invoke('get_settings', {});
    await window.__VELKO__.invoke('save_settings', { settings: { ...settings, realtimeVoice: false, dictation: true } });
  });
  assert.equal(await quit(first), 0);
  const copy = await start();
  const { page } = copy;
  await waitFor('the page start', () => relay.requests('/chat/history').length > 0, 20000);
  await delay(1500);

  // First, while the track the page found at start is still the news.
  if (!(await hasCommand(page, 'media_state'))) {
    console.log('ok - the strip shows the fake player\'s title and its volume drops while listening # SKIP media_state is not in the core yet');
  } else if (!player) {
    console.log('ok - the strip shows the fake player\'s title and its volume drops while listening # SKIP no fake player (fake-mpris, dbus-daemon, gnome-keyring-daemon, sox, pacat or jq missing)');
  } else {
    await check('the strip shows the fake player\'s title and its volume drops while listening', async () => {
      const strip = await waitFor('the music strip', () => page.evaluate(() =>
        document.querySelector('.notch .music-title')?.textContent || null), 20000);
      assert.equal(strip, 'Zamba de mi esperanza · Uno');
      assert.equal(player.volume(), MUSIC_LEVEL);
      relay.reset();
      relay.script('/transcribe', { json: { text: 'hola' } });
      await page.evaluate(() => window.__VELKO__.invoke('event|emit', { event: 'ptt-pressed', payload: null }));
      await waitFor('listening', async () =>
        (await page.evaluate(() => document.querySelector('#buddy').dataset.state)) === 'listening', 10000);
      // Ducked to 15 % of its level, a cube-root share of the raw volume.
      await waitFor('the player ducked', () => (player.volume() / 65536) ** 3 <= ((MUSIC_LEVEL / 65536) ** 3) * 0.151,
        10000).catch((error) => assert.fail(`${error.message}: ${player.volume()}`));
      await page.evaluate(() => window.__VELKO__.invoke('event|emit', { event: 'ptt-released', payload: null }));
      await waitFor('the end of the turn', async () =>
        (await page.evaluate(() => document.querySelector('#buddy').dataset.state)) === 'idle', 30000);
      await waitFor('the level back', () => player.volume() === MUSIC_LEVEL, 10000)
        .catch((error) => assert.fail(`${error.message}: ${player.volume()}`));
    });
  }

  await check('a Ctrl double tap opens the text box, and hola + Return reaches /chat', async () => {
    relay.reset();
    doubleCtrl();
    await waitFor('the text box', () => textBoxOpen(page), 10000);
    await delay(300);
    xdotool(display, 'type', '--delay', '60', 'hola');
    xdotool(display, 'key', 'Return');
    await waitFor('/chat', () => relay.requests('/chat').length === 1, 20000);
    assert.equal(relay.requests('/chat')[0].body.transcript, 'hola');
  });
  await waitFor('the end of the turn', async () =>
    (await page.evaluate(() => document.querySelector('#buddy').dataset.state)) === 'idle', 30000);

  await check('holding ctrl+shift dictates into the window that holds the focus', async () => {
    relay.reset();
    relay.script('/transcribe', { json: { text: 'hola mundo' } });
    relay.script('/dictate', { json: { text: 'hola mundo' } });
    xdotool(display, 'windowfocus', '--sync', targetWindow);
    const before = target.keys().length;
    const hold = spawn('xdotool', ['keydown', 'Control_L', 'keydown', 'Shift_L', 'sleep', '1.2', 'keyup', 'Shift_L',
      'keyup', 'Control_L'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await new Promise((resolve) => hold.on('exit', resolve));
    await waitFor('/dictate', () => relay.requests('/dictate').length === 1, 20000);
    assert.equal(relay.requests('/transcribe')[0].parts[0].filename, 'voz.wav');
    // The held combination itself reaches the window too; the text follows,
    // one press per character, each read as the character it types.
    const presses = () => target.keys().slice(before).filter((key) => !/^(Control|Shift)_/.test(key.keysym));
    const wanted = 'hola mundo';
    await waitFor('the typed text', () => presses().length >= wanted.length, 20000)
      .catch((error) => assert.fail(`${error.message}: ${JSON.stringify(presses())}`));
    const typed = presses().map((key) => (key.keysym === 'space' ? ' ' : key.keysym));
    assert.equal(typed.length, wanted.length, JSON.stringify(typed));
    assert.equal(typed.join(''), wanted, JSON.stringify(typed));
    assert.equal(relay.requests('/chat').length, 0);
  });

  await check('a text file dropped on Preguntar goes with the next typed question', async () => {
    relay.reset();
    const file = path.join(home.root, 'notas.txt');
    fs.writeFileSync(file, 'la reunión es el martes\n');
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__VELKO__.invoke('event|emit', { event: e, payload: p }), [event, payload]);
    await emit('drag-enter', { paths: [file], position: { x: 10, y: 10 } });
    const pill = await waitFor('the drop ring', () => page.evaluate(() => {
      const found = [...document.querySelectorAll('.drop-pill')].find((node) => node.dataset.action === 'preguntar');
      if (!found) return null;
      const r = found.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      return { x: Math.round(((r.left + r.right) / 2) * ratio), y: Math.round(((r.top + r.bottom) / 2) * ratio) };
    }), 10000);
    await emit('drag-over', { position: pill });
    await emit('drag-drop', { paths: [file], position: pill });
    await waitFor('the chip', () => page.evaluate(() => document.querySelector('.text-box .attach-chip')?.textContent), 10000);
    assert.equal(await page.evaluate(() => document.querySelector('.text-box .attach-chip').textContent), '📎 notas.txt');
    await delay(300);
    xdotool(display, 'type', '--delay', '60', 'que dice');
    xdotool(display, 'key', 'Return');
    await waitFor('/chat', () => relay.requests('/chat').length === 1, 20000);
    assert.ok(
      relay.requests('/chat')[0].body.transcript.endsWith(
        `(la persona adjuntó el archivo ${file}: leelo con [READ:${file}] para responder)`),
      relay.requests('/chat')[0].body.transcript,
    );
  });
  await waitFor('the end of the turn', async () =>
    (await page.evaluate(() => document.querySelector('#buddy').dataset.state)) === 'idle', 30000);

  await check('a scam title in the browser in front warns in the bubble', async () => {
    const browser = startInputTarget({ as: 'chromium', title: 'Banco Galicia: verifica tu cuenta - Chromium',
      geometry: ['100', '600', '300', '200'] });
    const id = await browser.ready;
    activate(display, id);
    const bubble = await waitFor('the warning', () => page.evaluate(() => {
      const node = document.querySelector('#buddy .bubble');
      return node && !node.hidden && node.textContent.startsWith('⚠️') ? node.textContent : null;
    }), 20000);
    assert.ok(bubble.includes('habla de banco y te pide algo con apuro'), bubble);
    browser.child.kill('SIGTERM');
  });

  if (!(await hasCommand(page, 'list_saved'))) {
    console.log('ok - the saved view lists an item saved through save_visual # SKIP list_saved is not in the core yet');
  } else {
    await check('the saved view lists an item saved through save_visual', async () => {
      await page.evaluate(() => window.__VELKO__.invoke('save_visual', {
        item: { kind: 'draw', title: 'Plano de la cocina', svg: '<svg xmlns="http://www.w3.org/2000/svg"/>' }, thumbnail: '' }));
      await page.evaluate(() => window.__VELKO__.invoke('event|emit', { event: 'open-saved', payload: null }));
      const titles = await waitFor('the saved view', () => page.evaluate(() => {
        const found = [...document.querySelectorAll('.saved-title')].map((node) => node.textContent);
        return found.length ? found : null;
      }), 10000);
      assert.deepEqual(titles, ['Plano de la cocina']);
    });
  }
  await check('no uncaught error in the page', async () => {
    assert.deepEqual(copy.errors, []);
  });

  assert.equal(await quit(copy), 0);
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await relay?.close();
  if (checks.failed) {
    for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  }
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
