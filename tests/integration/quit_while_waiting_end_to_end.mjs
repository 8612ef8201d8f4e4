// The real program under Xvfb ends at once when asked, whatever its work
// waits for outside: a Google sign-in whose browser never comes back, an
// office conversion whose suite never ends. SIGTERM and quit_app (the tray's
// and the settings' "Salir") then give exit code 0,
// and none of the program's processes (the web engine's, the suite and the
// child the suite left in its group) stays behind.
//
//   node quit_while_waiting_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  attachOverlay, delay, freePort, launch, processTree, programEnvironment, privateDisplay, tapChecks, temporaryHome,
  waitFor,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node quit_while_waiting_end_to_end.mjs <tarvin>');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));

const display = privateDisplay();
const checks = tapChecks();
const { check } = checks;
const running = [];
const homes = [];
const leftovers = [];

// A process by its start time too, so that a reused pid is not taken for it.
function identity(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' ? null : `${pid}:${fields[19]}`;
  } catch {
    return null;
  }
}
const identities = (pids) => pids.map(identity).filter((id) => id !== null);
const stillThere = (ids) => ids.filter((id) => identity(Number(id.split(':')[0])) === id);

// A home of its own and a folder of stand-in programs first on PATH.
function startCopy(programs) {
  const home = temporaryHome();
  homes.push(home);
  const bin = path.join(home.root, 'bin');
  fs.mkdirSync(bin);
  for (const [name, text] of Object.entries(programs)) fs.writeFileSync(path.join(bin, name), text, { mode: 0o755 });
  return { home, bin };
}

async function launchIn(home, bin) {
  const port = await freePort();
  const env = { ...programEnvironment(display, home, port), PATH: `${bin}:${process.env.PATH}` };
  const copy = launch(program, [], env);
  running.push(copy);
  copy.page = await attachOverlay(port);
  return copy;
}

// SIGTERM (or the page's quit_app), then the exit code; every process of
// the program must be gone.
async function terminate(copy, extra = [], how = 'SIGTERM') {
  const before = identities([...processTree(copy.child.pid), ...extra]);
  assert.ok(before.length > 1, 'the web engine has processes of its own');
  const sent = Date.now();
  if (how === 'quit_app') copy.page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  else copy.child.kill(how);
  const code = await Promise.race([copy.exited, delay(30000).then(() => 'still running')]);
  console.log(`# ${how}: ended ${code} after ${Date.now() - sent} ms`);
  assert.equal(code, 0, copy.output().slice(-2000));
  await waitFor('no process of the program left', () => stillThere(before).length === 0, 10000);
  await copy.page.__browser.close().catch(() => {});
}

try {
  await check('SIGTERM ends a program whose sign-in waits for a browser that never comes back', async () => {
    // The browser takes the address and never goes to it.
    const { home, bin } = startCopy({ 'xdg-open': '#!/bin/sh\n: > "$HOME/browser-opened"\n' });
    const copy = await launchIn(home, bin);
    copy.page.evaluate(() => { window.__VELKO__.invoke('google_sign_in', { clientId: 'cliente' }).catch(() => {}); })
      .catch(() => {});
    await waitFor('the browser opened', () => fs.existsSync(path.join(home.root, 'browser-opened')), 30000);
    await terminate(copy);
  });

  await check('quit_app ("Salir") ends a program whose sign-in waits for a browser', async () => {
    const { home, bin } = startCopy({ 'xdg-open': '#!/bin/sh\n: > "$HOME/browser-opened"\n' });
    const copy = await launchIn(home, bin);
    copy.page.evaluate(() => { window.__VELKO__.invoke('google_sign_in', { clientId: 'cliente' }).catch(() => {}); })
      .catch(() => {});
    await waitFor('the browser opened', () => fs.existsSync(path.join(home.root, 'browser-opened')), 30000);
    await terminate(copy, [], 'quit_app');
  });

  await check('SIGTERM ends a program whose office conversion never ends, with the suite\'s whole group', async () => {
    const hangs = fs.readFileSync(path.join(here, '../fakes/office/fake-soffice-hangs'), 'utf8');
    const { home, bin } = startCopy({ soffice: hangs });
    const documents = path.join(home.root, 'Documentos');
    fs.mkdirSync(documents);
    const input = path.join(documents, 'espera.docx');
    // The suite sees a copy of the document, which names where it says its
    // process id.
    const pidFile = `${input}.pid`;
    fs.writeFileSync(input, `${pidFile}\n`);
    const copy = await launchIn(home, bin);
    copy.page.evaluate((paths) => {
      window.__VELKO__.invoke('file_task', { task: 'office_pdf', paths }).catch(() => {});
    }, [input]).catch(() => {});
    await waitFor('the suite started', () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').includes('\n'),
      30000);
    const group = Number(fs.readFileSync(pidFile, 'utf8'));
    // The sleep the suite left in its group is not its child: found by its group.
    const members = fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === group;
      } catch {
        return false;
      }
    }).map(Number);
    assert.ok(members.length >= 2, 'the suite and its child');
    leftovers.push(...members);
    await terminate(copy, members);
    // Nothing half-made was left where the user keeps the document.
    assert.deepEqual(fs.readdirSync(documents).sort(), ['espera.docx', 'espera.docx.pid']);
  });
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  for (const pid of leftovers) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
  }
  if (checks.failed) for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  for (const home of homes) home.remove();
}
process.exit(checks.failed ? 1 : 0);
