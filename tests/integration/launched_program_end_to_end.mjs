// A program the real program opens (here the desktop's opener, a stand-in
// first on PATH that stays running) holds standard input, output and error
// only, in a session of its own; and while it runs, quitting the program
// leaves none of the program's processes (the web engine's among them).
//
//   node launched_program_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  attachOverlay, delay, freePort, launch, processTree, programEnvironment, privateDisplay, tapChecks, temporaryHome,
  waitFor,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node launched_program_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
const bin = path.join(home.root, 'bin');
const pidFile = path.join(home.root, 'opener.pid');
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'xdg-open'),
  `#!/bin/sh\necho $$ > "${pidFile}.tmp" && mv "${pidFile}.tmp" "${pidFile}" && exec sleep 600\n`, { mode: 0o755 });

const stat = (pid) => {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
};
// A process by its start time too, so that a reused pid is not taken for it.
const identity = (pid) => {
  try {
    return `${pid}:${stat(pid)[19]}`;
  } catch {
    return null;
  }
};
const alive = (ids) => ids.filter((id) => identity(Number(id.split(':')[0])) === id);

let copy = null;
let opener = null;
let before = [];
try {
  const port = await freePort();
  copy = launch(program, [], { ...programEnvironment(display, home, port), PATH: `${bin}:${process.env.PATH}` });
  const page = await attachOverlay(port);

  await check('an opened address starts a program with descriptors 0-2 only, in a session of its own', async () => {
    await page.evaluate(() => window.__VELKO__.invoke('open_target', { target: 'https://ejemplo.invalid/' }));
    opener = Number(await waitFor('the opener', () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8')));
    await waitFor('the opener to become sleep', () => fs.readFileSync(`/proc/${opener}/comm`, 'utf8') === 'sleep\n');
    const held = fs.readdirSync(`/proc/${opener}/fd`).map(Number).sort((a, b) => a - b);
    const what = held.map((fd) => `${fd} -> ${fs.readlinkSync(`/proc/${opener}/fd/${fd}`)}`);
    assert.deepEqual(held, [0, 1, 2], what.join('\n'));
    // /proc/<pid>/stat after the name: state, parent, group, session.
    assert.equal(Number(stat(opener)[3]), opener, 'a session of its own');
  });

  await check('quitting while the opened program runs leaves none of the program\'s processes', async () => {
    before = processTree(copy.child.pid).filter((pid) => pid !== opener).map(identity).filter(Boolean);
    assert.ok(before.length > 1, 'the web engine has processes of its own');
    page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
    const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
    await page.__browser.close().catch(() => {});
    assert.equal(code, 0, copy.output().slice(-2000));
    const left = await waitFor('no process of the program left', () => alive(before).length === 0, 10000)
      .catch(() => alive(before));
    const names = (Array.isArray(left) ? left : []).map((id) => {
      const pid = id.split(':')[0];
      try {
        return `${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ').slice(0, 120)}`;
      } catch {
        return pid;
      }
    });
    assert.deepEqual(names, []);
    assert.ok(identity(opener), 'the opened program still runs');
  });
} catch (e) {
  checks.fail(e);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  for (const pid of [opener, ...alive(before).map((id) => Number(id.split(':')[0]))]) {
    try { if (pid) process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
