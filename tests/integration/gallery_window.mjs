// The real program on Xvfb: the gallery window opened twice through the page
// bridge is one dark-framed window of 760 x 560, and the first start
// registers the program as an image opener and writes its marker.
//
//   node gallery_window.mjs <path of tarvin>

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  attachOverlay, delay, freePort, launch, programEnvironment, privateDisplay, temporaryHome, waitFor,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node gallery_window.mjs <tarvin>');
  process.exit(2);
}

const display = privateDisplay();
const home = temporaryHome();
let copy;
let failed = false;

function x11(tool, ...args) {
  const done = spawnSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return { status: done.status, out: done.stdout ?? '', err: done.stderr ?? '' };
}

async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed = true;
    console.log(`not ok - ${name}\n  ${String(e.stack ?? e).replaceAll('\n', '\n  ')}`);
  }
}

try {
  const port = await freePort();
  copy = launch(program, [], programEnvironment(display, home, port));
  const page = await attachOverlay(port);
  const title = 'Guardados · Velko v0.9.32';
  const galleryWindows = () => x11('xdotool', 'search', '--name', `^${title}$`).out.split('\n').filter(Boolean);

  await check('open_gallery_window twice gives one window found by its title', async () => {
    for (let i = 0; i < 2; i++) {
      assert.equal(await page.evaluate(() => window.__VELKO__.invoke('open_gallery_window', {})), null);
    }
    await waitFor('the gallery window', () => galleryWindows().length > 0);
    await delay(500);  // a second window would have shown by now
    assert.equal(galleryWindows().length, 1);
  });

  await check('760 x 560 inside, with a dark frame asked for', async () => {
    const [id] = galleryWindows();
    const info = await waitFor('the window mapped', () => {
      const out = x11('xwininfo', '-id', id).out;
      return out.includes('IsViewable') ? out : null;
    });
    assert.match(info, /Width: 760\n/);
    assert.match(info, /Height: 560\n/);
    assert.equal(x11('xprop', '-id', id, '_GTK_THEME_VARIANT').out.trim(), '_GTK_THEME_VARIANT(UTF8_STRING) = "dark"');
  });

  await check('the first start registers the image opener, then its marker', async () => {
    const marker = path.join(home.env.XDG_DATA_HOME, 'com.tarvin.app', 'abrir-con.txt');
    const entry = path.join(home.env.XDG_DATA_HOME, 'applications', 'tarvin-imagen.desktop');
    await waitFor('the marker', () => fs.existsSync(marker));
    assert.equal(fs.readFileSync(marker, 'utf8'), `0.9.32|${fs.realpathSync(program)}`);
    assert.match(fs.readFileSync(entry, 'utf8'), /^MimeType=image\/png;image\/jpeg;image\/gif;image\/webp;image\/bmp;$/m);
  });

  page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await page.__browser.close().catch(() => {});
  await check('quit_app ends the program with 0', async () => assert.equal(code, 0));
} catch (e) {
  failed = true;
  console.log(`not ok - ${String(e.stack ?? e)}`);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  home.remove();
  if (failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
}
process.exit(failed ? 1 : 0);
