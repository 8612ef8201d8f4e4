// 3-D scenes that hold their thread or eat memory, in the real program on
// Xvfb: the scene runs in a renderer process of its own, so the overlay
// keeps answering, and the card ends the scene with its failure text within
// 10 s. The scene code never reaches WebGL (the engine has none here).
// Scenes reach the overlay as saved items reopened ("open-saved").
//
//   node scene_hog_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import {
  attachOverlay, delay, freePort, launch, programEnvironment, privateDisplay, tapChecks, temporaryHome, waitFor,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node scene_hog_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const FAILED = 'No pude armar el modelo esta vez. Probar de nuevo';
const HOGS = [
  ['a loop that never ends', 'for(;;){} function build(){}'],
  ['an allocation that never ends', 'const kept = []; for (;;) kept.push(new Array(1 << 16).fill(kept.length)); function build(){}'],
  ['an allocation on a timer, the thread free between', `const kept = [];
setInterval(() => { for (let i = 0; i < 40; i++) kept.push(new Array(1 << 16).fill(i)); }, 1);
function build(){}`],
];

const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
let copy;

try {
  const port = await freePort();
  copy = launch(program, [], programEnvironment(display, home, port));
  // A renderer that dies reads to the DevTools client as its page crashing,
  // the scene's own process too: the overlay is then attached afresh.
  let page = await attachOverlay(port);
  const inOverlay = async (fn, arg) => {
    try {
      return await page.evaluate(fn, arg);
    } catch (e) {
      if (!/crashed|closed/i.test(String(e.message))) throw e;
      await page.__browser.close().catch(() => {});
      page = await attachOverlay(port);
      return page.evaluate(fn, arg);
    }
  };

  for (const [name, code] of HOGS) {
    await check(`${name}: the overlay keeps answering and the card fails within 10 s`, async () => {
      await inOverlay((item) => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: item,
      }), { kind: 'scene', title: name, code, parts: [] });
      await waitFor('the scene frame', () => inOverlay(() => Boolean(document.querySelector('.visual-card.scene'))));
      const began = Date.now();
      // The overlay answers while the scene holds its own process.
      const answered = await Promise.race([inOverlay(() => 'answered'), delay(3000).then(() => 'frozen')]);
      assert.equal(answered, 'answered');
      const text = await waitFor('the failure text', () => inOverlay(() => {
        const status = document.querySelector('.visual-card.scene .scene-status');
        return status?.querySelector('.scene-retry') ? status.textContent : null;
      }), 10000);
      assert.equal(text, FAILED);
      assert.equal(await inOverlay(() => document.querySelectorAll('.visual-card.scene iframe').length), 0);
      console.log(`# ${name}: failed after ${((Date.now() - began) / 1000).toFixed(1)} s`);
    });
  }

  await check('the overlay\'s own renderer never ended', async () => {
    assert.doesNotMatch(copy.output(), /terminó de forma anormal/);
    assert.equal(await inOverlay(() => location.search), '');
  });

  inOverlay(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const exit = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await check('the program quits cleanly', async () => assert.equal(exit, 0));
  await page.__browser.close().catch(() => {});
} catch (e) {
  checks.fail(e);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
