// A newcomer's first run as scripts/run --fakes gives it: the fakes started
// as that script starts them (tests/fakes/first_run.mjs on the build folder),
// the real program with the stand-in browser first on PATH and no settings
// of its own; "Continuar con Google" in the tour signs in, and one question
// held on push-to-talk is answered: spoken, pointed at and drawn. The tools
// host answers the prefetch, which then finds every tool without a word.
// The microphone is a private PulseAudio daemon's sine source.
//
//   node first_run_end_to_end.mjs <tarvin> <build folder>

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  closeTour, delay, onboardingPage, privateDisplay, pulseSetup, quitProgram, startPulseDaemon, startWithSound,
  tapChecks, temporaryHome, waitFor,
} from './shell_desktop.mjs';

const [program, build] = process.argv.slice(2);
if (!build) {
  console.error('usage: node first_run_end_to_end.mjs <tarvin> <build folder>');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const fakesFolder = path.join(here, '../fakes');

const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
const children = [];
const running = [];
let fakes = null;

// The log of a fake started by first_run.mjs, through its own address.
const log = async (base) => (await fetch(`${base}/__log`)).json();
const relayRequests = async (where) => (await log('http://127.0.0.1:47801')).filter((r) => r.path === where);

function startFakes() {
  const child = spawn('node', [path.join(fakesFolder, 'first_run.mjs'), build], { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  child.stdout.on('data', (data) => { said += data; });
  child.stderr.on('data', (data) => { said += data; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { child, exited, said: () => said };
}

function holdPushToTalk() {
  const hold = spawn('xdotool', ['keydown', 'Control_L', 'keydown', 'Alt_L', 'sleep', '1.5', 'keyup', 'Alt_L',
    'keyup', 'Control_L'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  return new Promise((resolve) => hold.on('exit', resolve));
}

try {
  fakes = startFakes();
  await waitFor('the fakes', () => fakes.said().includes('fakes listening') || fakes.child.exitCode !== null, 20000);
  assert.match(fakes.said(), /fakes listening/);

  const pulse = pulseSetup(home);
  await startPulseDaemon(pulse, ['module-null-sink sink_name=velko_silence',
    'module-sine-source source_name=velko_tone rate=48000 frequency=440'], children);
  spawnSync('pactl', ['set-default-source', 'velko_tone'], { env: pulse.env });
  spawnSync('pactl', ['set-default-sink', 'velko_silence'], { env: pulse.env });

  process.env.PATH = `${path.join(fakesFolder, 'browser')}:${process.env.PATH}`;
  process.env.FAKE_BROWSER_LOG = path.join(home.root, 'browser.log');
  const copy = await startWithSound(program, display, home, pulse, running);
  const { page } = copy;

  const tour = await onboardingPage(page);

  await check('"Continuar con Google" in the tour signs in through the stand-in browser', async () => {
    await waitFor('the sign-in button', () => tour.evaluate(() => Boolean(document.querySelector('button.google'))));
    await tour.evaluate(() => document.querySelector('button.google').click());
    // Signed in, the tour goes on, or ends for an account the relay knows.
    const step = await waitFor('the tour to go on or say why not', async () => (tour.isClosed() ? 'closed'
      : tour.evaluate(() => {
        const area = document.querySelector('[data-step]');
        if (document.body.innerText.includes('No se pudo iniciar sesión')) return 'failed';
        return area && area.dataset.step !== 'bienvenida' ? area.dataset.step : null;
      })), 30000);
    assert.notEqual(step, 'failed', JSON.stringify(await log('http://127.0.0.1:47804')));
    const google = await log('http://127.0.0.1:47804');
    assert.deepEqual(google.exchanges.map((e) => e.ok), [true]);
    const token = await page.evaluate(() => window.__VELKO__.invoke('get_session_token', {}));
    assert.equal(token, 'sesion-' + google.exchanges[0].access_token);
  });

  await check('one question on push-to-talk is spoken, pointed at and drawn', async () => {
    // With the tour over, push-to-talk is the overlay's.
    await closeTour(tour);
    await waitFor('the overlay at rest', () => page.evaluate(() => document.querySelector('#buddy').dataset.state === 'idle'));
    const seen = await waitFor('the pointer and the drawing', async () => {
      if ((await relayRequests('/chat')).length === 0) await holdPushToTalk();
      return page.evaluate(() => {
        const pins = [...document.querySelectorAll('.pin-label')].map((pin) => pin.textContent);
        const drawing = document.querySelector('.drawing img.drawing-art');
        return pins.includes('acá arriba') && drawing?.complete && drawing.naturalWidth > 0 ? { pins } : null;
      });
    }, 60000);
    assert.ok(seen);
    const [chat] = await relayRequests('/chat');
    assert.match(JSON.stringify(chat.body), /qué sabés hacer/);
    // The realtime voice reads the turn's words aloud.
    const realtime = await log('http://127.0.0.1:47803');
    const messages = realtime.connections.flatMap((connection) => connection.messages);
    assert.ok(messages.some((m) => m.type === 'response.create' && JSON.stringify(m).includes('Soy Velko')),
      JSON.stringify(messages.map((m) => m.type)));
  });

  await check('the prefetch finds every tool on the tools host, and says nothing', async () => {
    // The prefetch starts 45 s after the program did.
    const ready = (name) => page.evaluate((tool) => window.__VELKO__.invoke('tool_ready', { name: tool }), name);
    await waitFor('the downloaded tools', async () => (await ready('onnxruntime')) && (await ready('fondo')), 150000);
    assert.doesNotMatch(copy.output(), /no pude bajar/);
  });

  await check('quit_app ends the program with 0', async () => assert.equal(await quitProgram(copy), 0));
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  if (fakes && fakes.child.exitCode === null) {
    fakes.child.kill('SIGTERM');
    await Promise.race([fakes.exited, delay(5000)]);
  }
  if (checks.failed) {
    console.log(`--- fakes ---\n${fakes?.said().slice(-2000)}`);
    for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  }
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
