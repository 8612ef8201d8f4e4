// The real program on Xvfb without a session folder ($XDG_RUNTIME_DIR
// unset), where another user made `runtime-<uid>` in the temporary folder
// first, open to everyone: the program still starts as the running copy,
// keeps its lock and socket in a private folder of the user's cache folder,
// leaves the other user's folder alone, and a later launch finds it there.
//
//   node squatted_runtime_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  exitedWithin, laterLaunchHandsOver, privateDisplay, startWatched, tapChecks, temporaryHome,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node squatted_runtime_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const OTHER_USER = 65534; // nobody
const uid = process.getuid();
const display = privateDisplay();
const home = temporaryHome();
// Neither the session's folder nor the one this test runs in.
delete home.env.XDG_RUNTIME_DIR;
delete process.env.XDG_RUNTIME_DIR;
const temp = path.join(home.root, 'tmp');
fs.mkdirSync(temp);
fs.chmodSync(temp, 0o1777);
home.env.TMPDIR = temp;
const squatted = path.join(temp, `runtime-${uid}`);
if (uid === 0) {
  fs.mkdirSync(squatted);
  fs.chmodSync(squatted, 0o777);
  fs.chownSync(squatted, OTHER_USER, OTHER_USER);
} else {
  // Without root no folder can be another user's; a file takes the name as well.
  fs.writeFileSync(squatted, '');
}
const moved = path.join(home.env.XDG_CACHE_HOME, 'com.tarvin.app', 'runtime');
const socket = path.join(moved, `com.tarvin.app-${uid}-instance`);

const running = [];
const checks = tapChecks();
const { check } = checks;
try {
  const first = await startWatched(program, [], display, home, running);

  await check('the program starts as the running copy', async () => {
    assert.equal(first.child.exitCode, null, first.output());
    assert.doesNotMatch(first.output(), /error al iniciar la app/);
  });

  await check('its lock and socket live in a private folder of the cache folder', async () => {
    const folder = fs.lstatSync(moved);
    assert.ok(folder.isDirectory());
    assert.equal(folder.mode & 0o777, 0o700);
    assert.equal(folder.uid, uid);
    assert.ok(fs.statSync(socket).isSocket(), `${socket} is a socket`);
  });

  await check('the other user\'s folder is left as it was, and empty', async () => {
    const info = fs.lstatSync(squatted);
    if (uid === 0) {
      assert.equal(info.uid, OTHER_USER);
      assert.deepEqual(fs.readdirSync(squatted), []);
    } else {
      assert.ok(info.isFile());
    }
  });

  await check('a later launch hands over to it', () => laterLaunchHandsOver(program, display, home, running, first.page));

  await check('SIGTERM ends the running copy with 0', async () => {
    first.child.kill('SIGTERM');
    assert.equal(await exitedWithin(first, 20000), 0, first.output().slice(-2000));
    await first.page.__browser.close().catch(() => {});
  });
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  home.remove();
  if (checks.failed) for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
}
process.exit(checks.failed ? 1 : 0);
