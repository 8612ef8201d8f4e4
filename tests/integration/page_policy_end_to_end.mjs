// What the overlay page of the real program can reach, on Xvfb: drawings
// written to fetch, and a page script's fetch, image and socket to an
// address outside the pages' content policy, make no request at a listener
// on 127.0.0.1 standing for an outside server; the relay of the build is
// still reached. Drawings come as saved items reopened ("open-saved"). What
// the policy lets through: a drawing's texts in Kalam, and on the settings
// page a voice's sample from the relay, the account picture and a catalog
// logo from another host (the test build's Google address, 47804).
//
//   node page_policy_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import http from 'node:http';
import {
  attachOverlay, delay, freePort, launch, programEnvironment, privateDisplay, tapChecks, temporaryHome, waitFor,
  windowPage,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';
import { FETCHING_DRAWINGS } from '../../ui/tests/overlay/fixtures/fetching_drawings.mjs';
import { KALAM_DRAWING, drawing_font_distances, drawing_shown } from '../../ui/tests/browser/drawing_font_check.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node page_policy_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const RELAY = 'http://127.0.0.1:47801';

// The outside server: it logs every request and every socket upgrade.
async function startOutside() {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(request.url);
    response.writeHead(200, { 'content-type': 'image/svg+xml', 'access-control-allow-origin': '*' });
    response.end('<svg xmlns="http://www.w3.org/2000/svg"/>');
  });
  server.on('upgrade', (request, socket) => {
    seen.push(`upgrade ${request.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(r)) };
}

// A 2 x 2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');
const PICTURES = 'http://127.0.0.1:47804';

// The host of the account picture and the catalog's logos: it logs each
// request's path and referrer.
async function startPictures() {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push({ path: request.url, referer: request.headers.referer ?? null });
    response.writeHead(200, { 'content-type': 'image/png' });
    response.end(PNG);
  });
  await new Promise((resolve) => server.listen(47804, '127.0.0.1', resolve));
  return { seen, close: () => new Promise((r) => server.close(r)) };
}

const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
let relay;
let outside;
let pictures;
let copy;

try {
  relay = await start_fake_relay({ port: 47801 });
  outside = await startOutside();
  pictures = await startPictures();
  const port = await freePort();
  copy = launch(program, [], programEnvironment(display, home, port));
  const page = await attachOverlay(port);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));

  await check('the page is served with its content policy', async () => {
    const policy = await page.evaluate(() =>
      document.head.firstElementChild?.matches('meta[http-equiv="Content-Security-Policy"]') &&
      document.head.firstElementChild.content);
    assert.match(policy, /default-src 'none'; script-src 'self' 'nonce-[0-9a-f]{32}';/);
    assert.match(policy, /connect-src 'self' data: blob: http:\/\/127\.0\.0\.1:47801 ws:\/\/127\.0\.0\.1:47803 http:\/\/127\.0\.0\.1:47804;/);
    assert.match(policy, /object-src 'none'; base-uri 'none'; form-action 'none'$/);
  });

  await check('no drawing makes a request, whatever its markup: each shows as an image', async () => {
    const shown = [];
    for (const [index, [name, drawing]] of FETCHING_DRAWINGS.entries()) {
      await page.evaluate((item) => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: item,
      }), { kind: 'draw', title: name, svg: drawing(`${outside.url}/drawing-${index}`) });
      shown.push(await waitFor(name, () => page.evaluate(async (title) => {
        const card = document.querySelector('.visual-card');
        if (card?.querySelector('.visual-title').textContent !== title) return null;
        const art = card.querySelector('.drawing-art');
        if (art.localName === 'img') await art.decode().catch(() => {});
        return art.localName;
      }, name)));
    }
    // A round trip to the relay after the last one: the drawings' images and
    // styles have settled.
    await page.evaluate(() => fetch('http://127.0.0.1:47801/settled').catch(() => {}));
    await waitFor('the relay\'s round trip', () => relay.requests('/settled').length === 1);
    assert.deepEqual(outside.seen, []);
    assert.deepEqual(shown, FETCHING_DRAWINGS.map(() => 'img'));
  });

  await check('a page script\'s fetch, image and socket to an outside address are refused', async () => {
    const outcome = await page.evaluate(async (base) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
      const fetched = await fetch(`${base}/fetch`).then(() => 'answered', () => 'refused');
      const image = await new Promise((resolve) => {
        const picture = new Image();
        picture.onload = () => resolve('loaded');
        picture.onerror = () => resolve('refused');
        picture.src = `${base}/image`;
      });
      const socket = await new Promise((resolve) => {
        try {
          const opened = new WebSocket(`${base.replace('http:', 'ws:')}/socket`);
          opened.onopen = () => resolve('open');
          opened.onerror = () => resolve('refused');
        } catch (e) {
          resolve('refused');
        }
      });
      const relayed = await fetch(`${'http://127.0.0.1:47801'}/allowed`).then((r) => r.status, () => 'refused');
      return { fetched, image, socket, relayed, violations: [...new Set(violations)].sort() };
    }, outside.url);
    assert.deepEqual(outcome, {
      fetched: 'refused', image: 'refused', socket: 'refused', relayed: 200, violations: ['connect-src', 'img-src'],
    });
    assert.deepEqual(outside.seen, []);
    assert.ok(relay.requests('/allowed').length === 1, 'the build\'s relay is still reached');
  });

  await check('a drawing\'s texts are drawn in Kalam', async () => {
    await page.evaluate((item) => window.__VELKO__.invoke('event|emit_to', {
      target: 'overlay', event: 'open-saved', payload: item,
    }), { kind: 'draw', title: 'saludo', svg: KALAM_DRAWING });
    await waitFor('the drawing', () => drawing_shown(page));
    const { to_kalam, to_fallback, kalam_to_fallback } = await drawing_font_distances(page);
    assert.ok(kalam_to_fallback > 1, `Kalam and the fallback differ: ${kalam_to_fallback}`);
    assert.ok(to_kalam < kalam_to_fallback / 5, `drawn as in Kalam (${to_kalam}), not as the fallback (${to_fallback})`);
  });

  await check('the settings page plays a voice\'s sample and shows the picture and a logo from another host', async () => {
    relay.script('/connectors/catalog', { json: { items: [
      { slug: 'notion', name: 'Notion', description: 'Notas', categories: [], logo: `${PICTURES}/logos/notion.png` },
    ] } });
    relay.script('/connectors/list', { json: { connections: [] } });
    await page.evaluate(async (picture) => {
      await window.__VELKO__.invoke('set_session_token', { token: 'tok-de-la-prueba' });
      localStorage.setItem('usuario', JSON.stringify({ name: 'Ana Prueba', email: 'ana@example.com', picture }));
      await window.__VELKO__.invoke('open_settings_panel', {});
    }, `${PICTURES}/foto.png`);
    const settings = await windowPage(page.__browser, 'settings');
    settings.on('pageerror', (error) => errors.push(`settings: ${error.message}`));
    const shown = (selector) => settings.evaluate((s) => {
      const image = document.querySelector(s);
      return Boolean(image?.complete && image.naturalWidth > 0);
    }, selector);
    await waitFor('the account picture', () => shown('.avatar img'));
    await settings.evaluate(() => [...document.querySelectorAll('.nav-entry')].find((b) => b.textContent === 'Integraciones').click());
    await waitFor('the logo', () => shown('.catalog img.logo'));
    await settings.evaluate(() => {
      window.__plays = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        const entry = { src: this.src, state: 'pending' };
        window.__plays.push(entry);
        const started = play.call(this);
        started.then(() => { entry.state = 'playing'; }, (error) => { entry.state = error.name; });
        return started;
      };
      [...document.querySelectorAll('.nav-entry')].find((b) => b.textContent === 'Voz').click();
    });
    // A real click (the engine plays media only on a person's gesture). The
    // panel may still be sliding in when the button is first measured, so a
    // click that started nothing is measured and made again.
    const clickPlay = async () => {
      const button = await waitFor('the play button', () => settings.evaluate(() => {
        const box = document.querySelector('button[title="Escuchar a Sol"]')?.getBoundingClientRect();
        return box && box.width > 0 && { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      }));
      await settings.mouse.click(button.x, button.y);
    };
    await clickPlay();
    let lastClick = Date.now();
    const plays = await waitFor('the sample', async () => {
      const seen = await settings.evaluate(() => window.__plays.slice());
      if (seen.length === 0 && Date.now() - lastClick > 2000) {
        await clickPlay();
        lastClick = Date.now();
      }
      return seen.length > 0 && seen.every((p) => p.state !== 'pending') && seen;
    });
    assert.deepEqual(plays, [{ src: `${RELAY}/samples/sol.wav`, state: 'playing' }]);
    assert.notEqual(await settings.evaluate(() => document.querySelector('.toast')?.textContent ?? ''), 'No pude reproducir la muestra');
    assert.equal(relay.requests('/samples/sol.wav').length, 1);
    assert.deepEqual(pictures.seen.map((r) => r.path).sort(), ['/foto.png', '/logos/notion.png']);
    assert.equal(pictures.seen.find((r) => r.path === '/foto.png').referer, null, 'the picture goes without a referrer');
  });

  await check('the overlay page raised no error', async () => assert.deepEqual(errors, []));

  page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await check('the program quits cleanly', async () => assert.equal(code, 0));
  await page.__browser.close().catch(() => {});
} catch (e) {
  checks.fail(e);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  await relay?.close();
  await outside?.close();
  await pictures?.close();
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
