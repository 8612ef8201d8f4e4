// The real program on Xvfb, watched from its overlay page: the window covers
// the monitor, the cursor is reported, push-to-talk and the Ctrl double tap
// arrive, the program in front is remembered while the overlay is, a second
// launch is answered, an image given at start is opened, start at login is
// enabled once.
//
//   node shell_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  activate, attachOverlay, delay, freePort, gtkAvailable, lastCursor, launch, pageEvents, programEnvironment,
  privateDisplay, startGtkWindow, tapChecks, temporaryHome, waitFor, xdotool,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node shell_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const display = privateDisplay();
const home = temporaryHome();
const running = [];
const checks = tapChecks();
const { check } = checks;

async function start(args = []) {
  const port = await freePort();
  const copy = launch(program, args, programEnvironment(display, home, port));
  running.push(copy);
  const page = await attachOverlay(port);
  return { ...copy, page };
}

async function quit(copy) {
  // quit_app answers nothing: the event loop ends first.
  copy.page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await copy.page.__browser.close().catch(() => {});
  return code;
}

const eventNames = async (page) => (await pageEvents(page)).map((e) => e.name);
const marker = path.join(home.env.XDG_CONFIG_HOME, 'com.tarvin.app', 'inicio-automatico');
const autostartEntry = path.join(home.env.XDG_CONFIG_HOME, 'autostart', 'tarvin.desktop');

try {
  const first = await start();
  const { page } = first;

  await check('the overlay covers the monitor', async () => {
    await waitFor('the overlay at 1920x1080 from (0, 0)', () => page.evaluate(() =>
      window.screenX === 0 && window.screenY === 0 &&
      Math.round(window.innerWidth * devicePixelRatio) === 1920 &&
      Math.round(window.innerHeight * devicePixelRatio) === 1080));
  });

  await check('cursor-moved reports the cursor', async () => {
    xdotool(display, 'mousemove', '300', '200');
    const cursor = await waitFor('a cursor-moved at (300, 200)', async () => {
      const c = await lastCursor(page);
      return c && c.x === 300 && c.y === 200 ? c : null;
    });
    assert.deepEqual(Object.keys(cursor).sort(), ['down', 'mx', 'my', 'x', 'y']);
    assert.deepEqual(cursor, { x: 300, y: 200, mx: 0, my: 0, down: false });
  });

  // Held well past the 180 ms rule: on a loaded machine the 15 ms watcher can
  // wake late, and the rule itself is tested on the virtual clock.
  await check('holding ctrl+alt gives ptt-pressed then ptt-released', async () => {
    xdotool(display, 'keydown', 'Control_L', 'keydown', 'Alt_L', 'sleep', '0.5', 'keyup', 'Alt_L', 'keyup', 'Control_L');
    await waitFor('ptt-released', async () => (await eventNames(page)).includes('ptt-released'));
    const names = (await eventNames(page)).filter((n) => n.startsWith('ptt-'));
    assert.deepEqual(names, ['ptt-pressed', 'ptt-released']);
  });

  await check('a Ctrl double tap gives text-mode', async () => {
    xdotool(display, 'keydown', 'Control_L', 'sleep', '0.1', 'keyup', 'Control_L', 'sleep', '0.15',
      'keydown', 'Control_L', 'sleep', '0.1', 'keyup', 'Control_L');
    await waitFor('text-mode', async () => (await eventNames(page)).includes('text-mode'));
  });

  // Only the poller can have seen the GTK window: it was in front for 2 s,
  // and the overlay is in front when the page asks.
  if (!gtkAvailable()) {
    console.log('ok - active_app answers the program in front before the overlay # SKIP no GTK 3 for /usr/bin/python3');
  } else {
    await check('active_app answers the program in front before the overlay', async () => {
      const gtk = startGtkWindow(display, ['--title', 'Presupuesto 2025 - Hoja']);
      try {
        const shown = await gtk.report;
        activate(display, shown.xid);
        await delay(2000);
        const overlay = xdotool(display, 'search', '--pid', String(first.child.pid), '--name', '^Velko$')
          .trim().split('\n')[0];
        assert.ok(overlay, 'no overlay window found');
        activate(display, overlay);
        const answer = await page.evaluate(() => window.__VELKO__.invoke('active_app', {}));
        const exe = path.basename(fs.readlinkSync(`/proc/${shown.pid}/exe`)).toLowerCase();
        assert.deepEqual(answer, { exe, version: '', title: 'Presupuesto 2025 - Hoja' });
      } finally {
        gtk.child.kill('SIGKILL');
      }
    });
  }

  await check('a second launch gives already-running and exits 0', async () => {
    const second = launch(program, [], programEnvironment(display, home));
    running.push(second);
    const code = await Promise.race([second.exited, delay(20000).then(() => 'still running')]);
    assert.equal(code, 0, second.output());
    await waitFor('already-running', async () => (await eventNames(page)).includes('already-running'));
  });

  await check('start at login is enabled and marked after the first start', async () => {
    assert.equal(fs.readFileSync(marker, 'utf8'), 'ok');
    assert.ok(fs.existsSync(autostartEntry));
  });

  await check('ctrl+shift+a gives select-area; a save that changes selectArea moves the grab', async () => {
    const count = async (name) => (await eventNames(page)).filter((n) => n === name).length;
    xdotool(display, 'key', 'ctrl+shift+a');
    // The page answers with its lasso, which grabs Escape for its cancel.
    await waitFor('select-area', async () => (await count('select-area')) === 1);
    await page.evaluate(async () => {
      const settings = await window.__VELKO__.invoke('get_settings', {});
      await window.__VELKO__.invoke('save_settings', { settings: { ...settings, selectArea: 'ctrl+shift+KeyQ' } });
    });
    // Escape comes after ctrl+shift+a on the same grab: once "cancel" is
    // here, a select-area of the old combination would be too.
    xdotool(display, 'key', 'ctrl+shift+a', 'key', 'Escape');
    await waitFor('cancel', async () => (await count('cancel')) === 1);
    assert.equal(await count('select-area'), 1, 'the old combination is no longer grabbed');
    xdotool(display, 'key', 'ctrl+shift+q');
    await waitFor('select-area from ctrl+shift+q', async () => (await count('select-area')) === 2);
  });

  await check('quit_app ends the program with 0', async () => {
    assert.equal(await quit(first), 0);
  });

  // The next start: the marker keeps start at login from being enabled again.
  fs.rmSync(autostartEntry);
  const photo = path.join(home.root, 'Foto.JPG');
  fs.writeFileSync(photo, 'not even a picture: only the name and the file count');
  const started = Date.now();
  const again = await start([photo]);

  await check('an image given at start is opened about 4 s later', async () => {
    const event = await waitFor('open-file', async () =>
      (await pageEvents(again.page)).find((e) => e.name === 'open-file'), 15000);
    assert.equal(event.payload, photo);
    assert.ok(Date.now() - started >= 3900, 'open-file came before 4 s had passed');
  });

  await check('start at login is not enabled again on the next start', async () => {
    assert.ok(!fs.existsSync(autostartEntry));
    assert.equal(fs.readFileSync(marker, 'utf8'), 'ok');
  });

  assert.equal(await quit(again), 0);
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  home.remove();
  if (checks.failed) for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
}
process.exit(checks.failed ? 1 : 0);
