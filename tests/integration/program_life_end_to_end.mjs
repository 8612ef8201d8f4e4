// The real program's life on Xvfb: the overlay page reloaded through
// DevTools keeps its bridge (no warning, its events still come), the end
// signals end it as quit_app does (exit 0, none of its processes left), and
// the socket file a killed copy left behind does not keep the next start from
// being the running copy, which later launches then find.
//
//   node program_life_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  delay, exitedWithin, lastCursor, laterLaunchHandsOver, privateDisplay, processTree, startWatched, tapChecks,
  temporaryHome, waitFor, xdotool,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node program_life_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const display = privateDisplay();
const home = temporaryHome();
const running = [];
const checks = tapChecks();
const { check } = checks;
const socket = path.join(home.env.XDG_RUNTIME_DIR, `com.tarvin.app-${process.getuid()}-instance`);

const start = () => startWatched(program, [], display, home, running);

// A process by its start time too, so that a reused pid is not taken for it.
function identity(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return `${pid}:${fields[19]}`;
  } catch {
    return null;
  }
}
const identities = (pids) => pids.map(identity).filter((id) => id !== null);
const stillThere = (ids) => ids.filter((id) => identity(Number(id.split(':')[0])) === id);

// Ends the copy with `signal` and waits for its exit code; every process it
// had (the web engine's too) must be gone with it.
async function endWith(copy, signal) {
  const before = identities(processTree(copy.child.pid));
  assert.ok(before.length > 1, 'the web engine has processes of its own');
  const sent = Date.now();
  copy.child.kill(signal);
  const code = await exitedWithin(copy, 20000);
  console.log(`# ${signal}: ended ${code} after ${Date.now() - sent} ms`);
  assert.equal(code, 0, copy.output().slice(-2000));
  await waitFor('no process of the program left', () => stillThere(before).length === 0, 10000);
  await copy.page.__browser.close().catch(() => {});
}

const cursorAt = (page, x, y) => waitFor(`a cursor-moved at (${x}, ${y})`, async () => {
  const c = await lastCursor(page);
  return c && c.x === x && c.y === y;
});

try {
  const first = await start();
  const { page } = first;

  await check('cursor-moved comes before the reload', async () => {
    xdotool(display, 'mousemove', '300', '200');
    await cursorAt(page, 300, 200);
  });

  await check('after a reload the page\'s own listeners get cursor-moved, with no unhandled signal', async () => {
    // The cursor keeps moving through the reload, so events are in flight
    // while the new document starts.
    let moving = true;
    const mover = (async () => {
      for (let i = 0; moving; ++i) {
        xdotool(display, 'mousemove', String(400 + (i % 50)), '300');
        await delay(20);
      }
    })();
    try {
      await page.reload();
      await waitFor('the bridge of the new document', () => page.evaluate(() => !!window.__VELKO__));
      // Only a handler: the listening is the overlay page's own.
      await page.evaluate(() => {
        window.__shell = { events: [], cursor: null };
        window.__VELKO__.onEvent((name, payload) => {
          if (name === 'cursor-moved') window.__shell.cursor = payload;
          else window.__shell.events.push({ name, payload });
        });
      });
    } finally {
      moving = false;
      await mover;
    }
    xdotool(display, 'mousemove', '500', '250');
    await cursorAt(page, 500, 250);
    // A call of the new document is answered as its own.
    assert.equal(await page.evaluate(() => window.__VELKO__.invoke('event|listen', { event: 'already-running' })
      .then((id) => typeof id)), 'number');
    assert.doesNotMatch(first.output(), /Unhandled signal/);
  });

  await check('SIGTERM ends the program with 0 and leaves none of its processes', async () => {
    await endWith(first, 'SIGTERM');
  });

  const killed = await start();
  await check('a copy killed outright leaves its socket behind', async () => {
    const tree = processTree(killed.child.pid);
    killed.child.kill('SIGKILL');
    await killed.exited;
    for (const pid of tree.slice(1)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone with it */ }
    }
    await killed.page.__browser.close().catch(() => {});
    assert.ok(fs.statSync(socket).isSocket(), `${socket} is a socket`);
  });

  const next = await start();
  await check('the next start runs as the running copy', async () => {
    assert.equal(next.child.exitCode, null, next.output());
  });

  await check('and a later launch hands over to it', () => laterLaunchHandsOver(program, display, home, running, next.page));

  await check('SIGHUP ends the program with 0 and leaves none of its processes', async () => {
    await endWith(next, 'SIGHUP');
  });

  await check('the socket goes with the running copy', async () => {
    assert.ok(!fs.existsSync(socket));
  });
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  home.remove();
  if (checks.failed) for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
}
process.exit(checks.failed ? 1 : 0);
