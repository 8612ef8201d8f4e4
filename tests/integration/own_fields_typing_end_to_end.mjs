// The real program on Xvfb types into a field of its own settings window:
// a Spanish sentence with accents, ñ, ¿¡, capitals, symbols and emoji
// arrives exactly in the `us` and the `es` layouts, read back over DevTools,
// and the keyboard map is the same afterwards.
//
//   node own_fields_typing_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  activate, privateDisplay, quitProgram, skipWithout, startWatched, tapChecks, temporaryHome, waitFor, windowPage,
  xdotool,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node own_fields_typing_end_to_end.mjs <tarvin>');
  process.exit(2);
}
skipWithout(['xdotool', 'setxkbmap', 'xmodmap', 'xterm']);

// The second is longer than the free keycodes go: codes are taken back and
// mapped again while the text is typed. Emoji lie beyond 16 bits, some are
// several characters joined, and a line feed is a key between two runs.
const TEXTS = [
  '¿Qué tal? ¡Hola! Mañana leí el capítulo: áéíóú ÁÉÍÓÚ ü Ñandú (⌐■_■) ☺ 😀',
  'Mostrarle en qué estoy trabajando 👍🏽 🇦🇷 👩‍💻\n¡Listo, señor! 🎉',
  `Mostrarle en qué estoy trabajando: ${'αβγδεζηθικλμνξοπρστυφχψω'.repeat(2)} ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ ¿listo?`,
];

const display = privateDisplay();
const home = temporaryHome();
const running = [];
const checks = tapChecks();
const { check } = checks;

function x11(tool, ...args) {
  const done = spawnSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`${tool} ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
}

const keyboardMap = () => x11('xmodmap', '-pke');

try {
  const copy = await startWatched(program, [], display, home, running);
  const browser = copy.page.__browser;
  assert.equal(await copy.page.evaluate(() => window.__VELKO__.invoke('open_settings_panel', {})), null);
  const settings = await windowPage(browser, 'settings');
  await waitFor('the panel', () => settings.evaluate(() => document.querySelector('.title')?.textContent));
  await settings.evaluate(() => [...document.querySelectorAll('.nav-entry')].find((b) => b.textContent === 'Memoria').click());
  await waitFor('the memory field', () => settings.evaluate(() => !!document.querySelector('textarea')));
  const settingsWindow = await waitFor('the settings window', () => {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Configuración'],
      { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
    return found[0];
  });

  for (const layout of ['us', 'es']) {
    x11('setxkbmap', '-layout', layout);
    for (const text of TEXTS) {
      await check(`in the ${layout} layout "${text}" arrives exactly in the settings window's field`, async () => {
        activate(display, settingsWindow);
        xdotool(display, 'windowfocus', '--sync', settingsWindow);
        await settings.evaluate(() => {
          const field = document.querySelector('textarea');
          field.value = '';
          field.focus();
        });
        await waitFor('the field focused', () => settings.evaluate(() =>
          document.hasFocus() && document.activeElement === document.querySelector('textarea')));
        assert.equal(await copy.page.evaluate((t) => window.__VELKO__.invoke('type_text', { text: t }), text), null);
        // Everything typed has arrived once the field holds as many characters
        // as the text, or a key's worth more time has gone by.
        const value = () => settings.evaluate(() => document.querySelector('textarea').value);
        await waitFor('the whole text', async () => (await value()) === text, 10000).catch(() => {});
        assert.equal(await value(), text);
      });
    }
  }

  // Qt may not have heard yet that the keys went elsewhere; the display
  // server has, and another program's window gets them as keys: in the us
  // layout through borrowed keycodes, which are given back afterwards (text
  // for the program's own windows borrows none).
  await check('with another program\'s window focused the text reaches it, not the field, and the keyboard map is given back', async () => {
    x11('setxkbmap', '-layout', 'us');
    const before = keyboardMap();
    const typed = path.join(home.root, 'otro-programa.txt');
    const other = spawn('xterm', ['-u8', '-T', 'otro-programa', '-e', 'sh', '-c', `stty -echo; exec cat > '${typed}'`],
      { env: { ...process.env, DISPLAY: display, LC_ALL: 'C.UTF-8' }, stdio: 'ignore' });
    try {
      const otherWindow = await waitFor('the other program\'s window', () => spawnSync('xdotool',
        ['search', '--onlyvisible', '--name', '^otro-programa$'],
        { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).stdout.split('\n').filter(Boolean)[0]);
      await settings.evaluate(() => {
        document.querySelector('textarea').value = '';
      });
      activate(display, otherWindow);
      xdotool(display, 'windowfocus', '--sync', otherWindow);
      const text = 'para el otro programa: ¿sí? ñandú\n';
      assert.equal(await copy.page.evaluate((t) => window.__VELKO__.invoke('type_text', { text: t }), text), null);
      const arrived = () => (fs.existsSync(typed) ? fs.readFileSync(typed, 'utf8') : '');
      await waitFor('the text in the other program', () => arrived() === text, 10000).catch(() => {});
      assert.equal(arrived(), text);
      assert.equal(await settings.evaluate(() => document.querySelector('textarea').value), '');
      await waitFor('the map given back', () => keyboardMap() === before, 10000).catch(() => {});
      assert.equal(keyboardMap(), before);
    } finally {
      other.kill('SIGKILL');
    }
  });

  await check('quit_app ends the program with 0', async () => assert.equal(await quitProgram(copy), 0));
} catch (e) {
  checks.fail(e);
} finally {
  spawnSync('setxkbmap', ['-layout', 'us'], { env: { ...process.env, DISPLAY: display } });
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  if (checks.failed) console.log(`--- program output ---\n${running.map((c) => c.output()).join('\n').slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
