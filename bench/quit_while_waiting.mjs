// How long the running program takes to end on SIGTERM while a Google
// sign-in waits for a browser that never comes back: from the signal to the
// exit of the program and of every process it had (the web engine's too),
// over several rounds, each a fresh start in a fresh home. Prints each round
// and the median.
//
//   unshare -n bash -c 'ip link set lo up && tests/support/with-xvfb -- node bench/quit_while_waiting.mjs <tarvin> [rounds, default 10]'

import fs from 'node:fs';
import path from 'node:path';
import {
  attachOverlay, delay, freePort, launch, processTree, programEnvironment, privateDisplay, temporaryHome, waitFor,
} from '../tests/integration/shell_desktop.mjs';

const [program, roundsText] = process.argv.slice(2);
if (!program) {
  console.error('usage: node bench/quit_while_waiting.mjs <tarvin> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsText ?? 10);
const display = privateDisplay();

const alive = (pid) => {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').slice(-200).includes(') Z ');
  } catch {
    return false;
  }
};

const times = [];
for (let round = 1; round <= rounds; ++round) {
  const home = temporaryHome();
  const bin = path.join(home.root, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\n: > "$HOME/browser-opened"\n', { mode: 0o755 });
  const port = await freePort();
  const copy = launch(program, [], { ...programEnvironment(display, home, port), PATH: `${bin}:${process.env.PATH}` });
  try {
    const page = await attachOverlay(port);
    page.evaluate(() => { window.__VELKO__.invoke('google_sign_in', { clientId: 'cliente' }).catch(() => {}); })
      .catch(() => {});
    await waitFor('the browser opened', () => fs.existsSync(path.join(home.root, 'browser-opened')), 30000);
    const tree = processTree(copy.child.pid);
    const sent = process.hrtime.bigint();
    copy.child.kill('SIGTERM');
    const code = await Promise.race([copy.exited, delay(60000).then(() => 'still running')]);
    await waitFor('every process gone', () => tree.every((pid) => !alive(pid)), 60000);
    const ms = Number(process.hrtime.bigint() - sent) / 1e6;
    times.push(ms);
    console.log(`round ${round}: exit ${code} after ${ms.toFixed(0)} ms`);
    await page.__browser.close().catch(() => {});
  } finally {
    if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
    home.remove();
  }
}
const sorted = [...times].sort((a, b) => a - b);
const middle = sorted.length / 2;
const median = sorted.length % 2 ? sorted[Math.floor(middle)] : (sorted[middle - 1] + sorted[middle]) / 2;
console.log(`median of ${times.length}: ${median.toFixed(0)} ms`);
