// A click on a control of the overlay sent the instant the pointer lands on
// it, in the real program on Xvfb: it reaches the control, not the window
// below, although the page has not yet heard where the pointer went. An X
// window standing in for the program the person works in lies under the
// overlay and reports the clicks it gets.
//
//   node overlay_clicks_end_to_end.mjs <path of tarvin> <path of x_input_target>

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  delay, privateDisplay, pulseSetup, quitProgram, skipWithout, startPulseDaemon, startWithSound, tapChecks,
  temporaryHome, waitFor, xdotool,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';

const [program, inputTarget] = process.argv.slice(2);
if (!program || !inputTarget) {
  console.error('usage: node overlay_clicks_end_to_end.mjs <tarvin> <x_input_target>');
  process.exit(2);
}
skipWithout(['pulseaudio', 'pactl', 'xdotool']);

const display = privateDisplay();
const home = temporaryHome();
const running = [];
const children = [];
const checks = tapChecks();
const { check } = checks;
const pulse = pulseSetup(home);
let relay;

// The window below: the whole screen, reporting its button presses.
function startInputTarget() {
  const target = spawn(inputTarget, ['0', '0', '1920', '1080'], {
    env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  children.push(target);
  const lines = [];
  let buffer = '';
  target.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) lines.push(JSON.parse(buffer.slice(0, end)));
  });
  const ready = waitFor('the input target', () => lines.some((line) => line.type === 'ready'));
  return { ready, presses: () => lines.filter((line) => line.type === 'ButtonPress') };
}

const DRAWING = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="5" height="5"/></svg>';

try {
  await startPulseDaemon(pulse, ['module-null-sink sink_name=velko_speakers'], children);
  relay = await start_fake_relay({ port: 47801 });
  const target = startInputTarget();
  await target.ready;

  // A first run leaves a session and the island's intro behind, so that the
  // second starts at rest with nothing in the middle of the screen.
  const first = await startWithSound(program, display, home, pulse, running);
  await first.page.evaluate(() => {
    localStorage.setItem('sesion', 'token-de-prueba');
    localStorage.setItem('usuario', JSON.stringify({ name: 'Ana Prueba', email: 'ana@example.com' }));
    localStorage.setItem('isla-forjada', '1');
  });
  assert.equal(await quitProgram(first), 0);
  const copy = await startWithSound(program, display, home, pulse, running);
  const { page } = copy;
  await waitFor('the page start', () => relay.requests('/chat/history').length > 0, 20000);

  // The centre of a control in the screen's pixels.
  const centre = (selector) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return {
      x: Math.round((window.screenX + r.x + r.width / 2) * devicePixelRatio),
      y: Math.round((window.screenY + r.y + r.height / 2) * devicePixelRatio),
    };
  }, selector);
  const cardShown = () => page.evaluate(() => Boolean(document.querySelector('.visual-card')));

  await check('a click on a card\'s × the instant the pointer lands on it closes the card', async () => {
    const saved = await page.evaluate((svg) => window.__VELKO__.invoke('save_visual', {
      item: { kind: 'draw', title: 'casa', svg }, thumbnail: '',
    }), DRAWING);
    await page.evaluate((id) => window.__VELKO__.invoke('open_saved', { id }), saved.id);
    await waitFor('the card', cardShown, 10000);
    // The pointer rests far from the card, and the page has heard it there.
    xdotool(display, 'mousemove', '40', '1040');
    await waitFor('the pointer at rest', () => page.evaluate(() => window.__shell.cursor?.y > 1000), 10000);
    await delay(1000);
    const close = await centre('.visual-card .visual-close');
    const before = target.presses().length;
    // One request: the move and the click follow each other at once.
    xdotool(display, 'mousemove', String(close.x), String(close.y), 'click', '1');
    await waitFor('the card to close, or the click to reach the window below',
      async () => !(await cardShown()) || target.presses().length > before, 10000);
    assert.deepEqual(target.presses().slice(before), [], 'the window below got no click');
    assert.equal(await cardShown(), false);
  });

  await check('away from the controls, clicks still reach the window below', async () => {
    const before = target.presses().length;
    xdotool(display, 'mousemove', '300', '900', 'click', '1');
    await waitFor('the click below', () => target.presses().length > before, 10000);
    assert.deepEqual(target.presses().slice(before).map(({ x_root, y_root }) => [x_root, y_root]), [[300, 900]]);
  });

  assert.equal(await quitProgram(copy), 0);
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  for (const child of children) child.kill('SIGTERM');
  await relay?.close();
  if (checks.failed) for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-3000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
