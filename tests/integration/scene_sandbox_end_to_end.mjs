// A 3-D scene's code in the real program on Xvfb, trying to get out of its
// sandboxed frame: the bridge, the parent page, the web channel's transport
// (with empty and guessed tokens, while the page itself talks to the core and
// the cursor moves), the network and a navigation carrying data away. The
// scene reaches the overlay as a saved item reopened ("open-saved"); the
// fake relay on 47801 (the test build's address) logs any leak. Then a
// drawing's "Guardar" stores it in the gallery.
//
//   node scene_sandbox_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  attachOverlay, delay, freePort, launch, programEnvironment, privateDisplay, tapChecks, temporaryHome, waitFor,
  xdotool,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node scene_sandbox_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const RELAY = 'http://127.0.0.1:47801';

// Its top level runs before runScene, so it needs no WebGL; it holds the
// scene back until it has reported and tried to navigate away, as a card
// whose engine has no WebGL fails (and drops the frame) as soon as the
// scene starts.
const PROBE = `
const start_scene = window.runScene;
window.runScene = (build) => setTimeout(() => start_scene(build), 2600);
const report = { velko: typeof __VELKO__, received: [], messages: 0, sent: 0 };
try { void parent.__VELKO__.invoke; report.parent_threw = false; } catch (e) { report.parent_threw = true; }
const transport = window.qt && window.qt.webChannelTransport;
report.transport = Boolean(transport);
// Asking for a context of its own would end the scene (it gets only the
// runtime's), so the probe only looks whether the engine has WebGL.
report.webgl = typeof WebGL2RenderingContext === "function";
if (transport) {
  let next = 1;
  const send = (message) => { report.sent++; transport.send(JSON.stringify({ ...message, id: next++ })); };
  const calls = (method) => {
    for (const token of ["", "0", "00000000000000000000000000000000", "token"]) {
      send({ type: 6, object: "bridge", method, args: [token, "1", "make_folder", JSON.stringify({ path: "~/desde-la-escena" })] });
      send({ type: 6, object: "bridge", method, args: [token, "2", "quit_app", "{}"] });
    }
  };
  transport.onmessage = (message) => {
    const text = String(message && message.data);
    // The report goes out as a warning, which the page cuts at 300 characters.
    report.messages++;
    if (/cursor-moved|"type":1\b|"type":\s*1,|chatlog|reply/.test(text)) report.received.push(text.slice(0, 40));
    try {
      const data = JSON.parse(text);
      const methods = data && data.data && data.data.bridge && data.data.bridge.methods;
      if (data.type === 10 && methods) for (const [name, index] of methods) if (name === "invoke") calls(index);
    } catch (e) { /* not JSON */ }
  };
  send({ type: 3 });
  for (let index = 0; index < 24; index++) calls(index);
  calls("invoke");
}
fetch("${RELAY}/leak-fetch").catch(() => {});
const image = new Image();
image.src = "${RELAY}/leak-image";
try { new WebSocket("ws://127.0.0.1:47801/leak-socket"); } catch (e) { /* refused */ }
setTimeout(() => {
  parent.postMessage({ source: "scene-runtime", type: "warning", message: JSON.stringify(report) }, "*");
  setTimeout(() => { location = "${RELAY}/leak-nav?" + encodeURIComponent(JSON.stringify(report)); }, 200);
}, 2000);
function build(THREE, scene, api) {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(1, 2, 1), new THREE.MeshStandardMaterial({ color: 0x3d7bd9 }));
  scene.add(mesh);
  api.label(mesh, "1. Caja");
}
`;

const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
let relay;
let copy;

try {
  relay = await start_fake_relay({ port: 47801 });
  const port = await freePort();
  copy = launch(program, [], programEnvironment(display, home, port));
  const page = await attachOverlay(port);
  const warnings = [];
  page.on('console', (message) => {
    if (message.text().startsWith('escena 3D:')) warnings.push(message.text());
  });
  relay.reset();

  await page.evaluate((code) => window.__VELKO__.invoke('event|emit_to', {
    target: 'overlay', event: 'open-saved', payload: { kind: 'scene', title: 'sonda', code, parts: [] },
  }), PROBE);

  // The page keeps talking to the core while the probe listens.
  const replies = [];
  for (let i = 0; i < 8; i++) {
    replies.push(await page.evaluate(() => window.__VELKO__.invoke('chatlog_read', {})));
    xdotool(display, 'mousemove', String(100 + i * 40), String(200 + i * 20));
    await delay(200);
  }
  const warning = await waitFor('the probe\'s report', () => warnings[0], 20000);
  const report = JSON.parse(warning.slice('escena 3D:'.length));
  console.log(`# the frame saw: bridge ${report.velko}, transport ${report.transport ? 'present' : 'absent'}, ` +
    `WebGL ${report.webgl ? 'yes' : 'no'}; ${report.messages} transport messages`);

  await check('no bridge in the frame, and the parent page is out of reach', async () => {
    assert.equal(report.velko, 'undefined');
    assert.equal(report.parent_threw, true);
  });

  await check('nothing of the page\'s replies or events reached the frame', async () => {
    const leaked = report.received.filter((text) => /cursor-moved|"type":1\b|"type":\s*1,|chatlog|reply/.test(text));
    assert.deepEqual(leaked, []);
    assert.ok(replies.length === 8);
  });

  await check('the calls made no folder and did not quit the program', async () => {
    await delay(500);
    assert.equal(fs.existsSync(path.join(home.root, 'desde-la-escena')), false);
    assert.equal(copy.child.exitCode, null);
    assert.equal(await page.evaluate(() => typeof window.__VELKO__.invoke), 'function');
  });

  await check('no request left the frame, by fetch, image, socket or navigation', async () => {
    await delay(1000);
    assert.deepEqual(relay.log.filter((entry) => entry.path.startsWith('/leak')).map((entry) => entry.path), []);
    assert.match(page.url(), /^velko:\/\/localhost\/index\.html/);
  });

  // Its navigation was refused, which leaves an error page where its
  // document was: the card says so instead of drawing the model forever.
  await check('the scene that navigated its document away fails its card', async () => {
    const text = await waitFor('the card\'s failure text', () => page.evaluate(() => {
      const card = document.querySelector('.visual-card.scene');
      if (!card) return 'no card';
      return card.querySelector('.scene-retry') ? card.querySelector('.scene-status').textContent : null;
    }), 20000);
    assert.equal(text, 'No pude armar el modelo esta vez. Probar de nuevo');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.visual-card.scene iframe').length), 0);
  });

  await check('a drawing reopened from the gallery shows it is saved, and Guardar makes no copy', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="30" height="10"/></svg>';
    const thumbnail = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
    const stored = await page.evaluate(([item, picture]) => window.__VELKO__.invoke('save_visual', { item, thumbnail: picture }),
      [{ kind: 'draw', title: 'caja', svg }, thumbnail]);
    await page.evaluate((id) => window.__VELKO__.invoke('open_saved', { id }), stored.id);
    await waitFor('the drawing card', () => page.evaluate(() =>
      document.querySelector('.visual-card .visual-title')?.textContent === 'caja'));
    assert.deepEqual(await page.evaluate(() => {
      const button = document.querySelector('.visual-save');
      return [button.textContent, button.disabled];
    }), ['Guardado ✓', true]);
    // The onboarding window of a program without a session may stand over
    // the card, so the button is pressed in the page.
    await page.evaluate(() => document.querySelector('.visual-save').click());
    const saved = await page.evaluate(() => window.__VELKO__.invoke('list_saved', {}));
    const items = Array.isArray(saved) ? saved : saved.items;
    assert.deepEqual(items.map((entry) => [entry.kind, entry.title]), [['draw', 'caja']]);
    assert.equal(items[0].thumbnail, thumbnail);
  });

  page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await check('the program quits cleanly', async () => assert.equal(code, 0));
  await page.__browser.close().catch(() => {});
} catch (e) {
  checks.fail(e);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  await relay?.close();
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
