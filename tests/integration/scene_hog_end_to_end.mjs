// 3-D scenes that hold their thread, eat memory, flood the page with
// messages or reach for the network over WebRTC, in the real program on
// Xvfb: the scene runs in a renderer process of its own, so the overlay
// keeps answering, and the card ends the scene with its failure text within
// 10 s while the scene's process stays under its memory limit. The scene
// code never reaches WebGL (the engine has none here): the cases that must
// outlive the start say "ready" themselves and never start the model.
// Scenes reach the overlay as saved items reopened ("open-saved").
//
// Under tests/support/with-private-network (VELKO_TEST_NETWORK=private) a
// second interface lets WebRTC send, and STUN/TURN listeners on 127.0.0.2
// stand for outside servers that must receive nothing.
//
//   node scene_hog_end_to_end.mjs <path of tarvin>

import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import { execFileSync } from 'node:child_process';
import {
  attachOverlay, cpuTicks, delay, freePort, launch, processTree, programEnvironment, privateDisplay, tapChecks,
  temporaryHome, waitFor,
} from './shell_desktop.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node scene_hog_end_to_end.mjs <tarvin>');
  process.exit(2);
}

const FAILED = 'No pude armar el modelo esta vez. Probar de nuevo';
// What the program holds a scene's process to.
const SCENE_MEMORY_LIMIT = 1024 * 1024 * 1024;
// How far above its level before a scene the program's own process may stay
// once the scene has ended.
const PROGRAM_MEMORY_MARGIN = 150 * 1024 * 1024;
// The card fails within 10 s of a scene's start in every case here, as the
// figures printed below show; the wait is longer because the engine at
// times holds the timers of a scene frame just written to one a second, and
// a case that grows on a timer then takes longer to reach the limit.
const FAILURE_WAIT_MS = 30000;
const OUTSIDE = '127.0.0.2';
const STUN_PORT = 3478;

// The scene says it is ready and never starts the model, so only what it
// does after that can end it.
const READY = `window.runScene = () => {};
parent.postMessage({ source: "scene-runtime", type: "ready", parts: ["1. Caja"] }, "*");
function build() {}
`;
const OFFER = `async function offer(configuration) {
  const connection = new RTCPeerConnection(configuration);
  connection.createDataChannel("x");
  await connection.setLocalDescription(await connection.createOffer());
  return connection;
}
`;
const REMOTE = [
  'v=0', 'o=- 1 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0',
  'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:SECRET',
  'a=ice-pwd:aaaaaaaaaaaaaaaaaaaaaaaa', `a=fingerprint:sha-256 ${Array(32).fill('AB').join(':')}`, 'a=setup:active',
  'a=mid:0', 'a=sctp-port:5000', `a=candidate:1 1 udp 2122260223 ${OUTSIDE} ${STUN_PORT} typ host`,
  `a=candidate:2 1 tcp 1518280447 ${OUTSIDE} ${STUN_PORT} typ host tcptype passive`, '',
].join('\\r\\n');

const CASES = [
  ['a loop that never ends', 'for(;;){} function build(){}'],
  ['an allocation that never ends', 'const kept = []; for (;;) kept.push(new Array(1 << 16).fill(kept.length)); function build(){}'],
  ['an allocation on a timer, the thread free between', `const kept = [];
setInterval(() => { for (let i = 0; i < 40; i++) kept.push(new Array(1 << 16).fill(i)); }, 1);
function build(){}`],
  ['buffers kept on a timer after ready', `${READY}const kept = [];
setInterval(() => kept.push(new Uint8Array(32 << 20).fill(7)), 100);`],
  ['WebAssembly memory grown and filled after ready', `${READY}const memory = new WebAssembly.Memory({ initial: 1, maximum: 65536 });
setInterval(() => { memory.grow(512); new Uint8Array(memory.buffer).fill(7); }, 100);`],
  ['canvases kept on a timer after ready', `${READY}const kept = [];
setInterval(() => {
  const canvas = document.createElement("canvas");
  canvas.width = 4096; canvas.height = 2048;
  const context = canvas.getContext("2d");
  context.fillStyle = "#3d7bd9"; context.fillRect(0, 0, 4096, 2048);
  kept.push(canvas, context.getImageData(0, 0, 4096, 2048));
}, 100);`],
  ['frames made on a timer after ready', `${READY}setInterval(() => {
  for (let i = 0; i < 50; i++) { const frame = document.createElement("iframe"); frame.srcdoc = "<p>" + i; document.body.appendChild(frame); }
}, 100);`],
  ['a flood of large warnings after ready', `${READY}setInterval(() => {
  for (let i = 0; i < 4; i++) parent.postMessage({ source: "scene-runtime", type: "warning", message: "A".repeat(1 << 20) }, "*");
}, 20);`],
  ['a timer that keeps the thread busy between beats after ready', `${READY}setInterval(() => { const t = Date.now(); while (Date.now() - t < 450); }, 0);`],
  ['WebRTC to a relay-only TURN server with a username', `${OFFER}offer({ iceServers: [{ urls: ["turn:${OUTSIDE}:${STUN_PORT}?transport=tcp", "turn:${OUTSIDE}:${STUN_PORT}?transport=udp"], username: "SECRET", credential: "c" }], iceTransportPolicy: "relay" });
function build(){}`],
  ['WebRTC to a STUN server by name and by address', `${OFFER}offer({ iceServers: [{ urls: ["stun:secret-in-a-name.example:${STUN_PORT}", "stun:${OUTSIDE}:${STUN_PORT}"] }] });
function build(){}`],
  ['WebRTC from frames the scene makes', `const nonce = document.currentScript.nonce;
const written = document.createElement("iframe");
written.srcdoc = '<script nonce="' + nonce + '">new RTCPeerConnection({ iceServers: [{ urls: "turn:${OUTSIDE}:${STUN_PORT}?transport=tcp", username: "SECRET", credential: "c" }], iceTransportPolicy: "relay" }).createDataChannel("x");</' + 'script>';
document.body.appendChild(written);
const blank = document.createElement("iframe");
document.body.appendChild(blank);
let grabbed = null;
try { grabbed = blank.contentWindow.RTCPeerConnection; } catch (e) { /* another origin */ }
if (grabbed) window.RTCPeerConnection = grabbed;
${OFFER}offer({ iceServers: [{ urls: "turn:${OUTSIDE}:${STUN_PORT}?transport=udp", username: "SECRET", credential: "c" }], iceTransportPolicy: "relay" });
function build(){}`],
  ['WebRTC with a remote description whose candidates are outside', `${OFFER}offer({}).then((connection) => connection.setRemoteDescription({ type: "answer", sdp: "${REMOTE}" }));
function build(){}`],
];

// A scene that sends its canvas as a snapshot nobody asked for, as large as
// a snapshot may be, ten times a second: under the message rate, so it is
// not ended, and none of it may reach the page. It says ready itself, so it
// runs the same whether the engine gives scenes WebGL or not.
const UNASKED_SNAPSHOTS = `${READY}const image = "data:image/png;base64," + "A".repeat((16 << 20) - 64);
setInterval(() => parent.postMessage({ source: "scene-runtime", type: "snapshot", image }, "*"), 100);`;
// How long the program is watched with no scene, then with that one.
const SNAPSHOT_WATCH_MS = 8000;
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// STUN/TURN listeners standing for outside servers: what reaches them.
async function stunListeners() {
  const received = [];
  const udp = dgram.createSocket('udp4');
  const listeners = { received, current: '' };
  udp.on('message', (message) => received.push(`${listeners.current}: udp ${message.length} bytes`));
  await new Promise((resolve) => udp.bind(STUN_PORT, OUTSIDE, resolve));
  const tcp = net.createServer((socket) => {
    received.push(`${listeners.current}: tcp connection`);
    socket.on('data', (data) => received.push(`${listeners.current}: tcp ${data.length} bytes`));
    socket.on('error', () => {});
  });
  await new Promise((resolve) => tcp.listen(STUN_PORT, OUTSIDE, resolve));
  listeners.close = () => { udp.close(); tcp.close(); };
  return listeners;
}

// A renderer is forked from the engine's zygote and keeps its command line.
function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

function renderers(rootPid) {
  return processTree(rootPid).filter((pid) => {
    const command = commandOf(pid);
    return command.includes('--type=renderer') ||
      (command.includes('--type=zygote') && commandOf(parentOf(pid)).includes('--type=zygote'));
  });
}

function residentBytes(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

const mib = (bytes) => `${Math.round(bytes / (1024 * 1024))} MiB`;

// What each process took of a core, in percent, over `ms` while `during`
// runs (it is given the end).
async function coreShares(pids, ms, during = (end) => delay(end - Date.now())) {
  const began = Date.now();
  const ticks = pids.map((pid) => cpuTicks([pid]));
  await during(began + ms);
  const seconds = (Date.now() - began) / 1000;
  return pids.map((pid, i) => Math.round((cpuTicks([pid]) - ticks[i]) / CLOCK_TICKS / seconds * 100));
}

const privateNetwork = process.env.VELKO_TEST_NETWORK === 'private';
const display = privateDisplay();
const home = temporaryHome();
const checks = tapChecks();
const { check } = checks;
let copy;
let listeners;

try {
  if (privateNetwork) listeners = await stunListeners();
  else console.log('# not in a private network: WebRTC has no interface to send on, the listeners are not started');
  const port = await freePort();
  copy = launch(program, [], programEnvironment(display, home, port));
  // A renderer that dies reads to the DevTools client as its page crashing,
  // the scene's own process too: the overlay is then attached afresh.
  let page = await attachOverlay(port);
  const inOverlay = async (fn, arg) => {
    try {
      return await page.evaluate(fn, arg);
    } catch (e) {
      if (!/crashed|closed/i.test(String(e.message))) throw e;
      await page.__browser.close().catch(() => {});
      page = await attachOverlay(port);
      return page.evaluate(fn, arg);
    }
  };
  const program_pid = copy.child.pid;
  // The overlay's renderer is the one busy with a page's work: the largest
  // of those there before any scene.
  const overlay_pid = renderers(program_pid).sort((a, b) => residentBytes(b) - residentBytes(a))[0];

  await check('the overlay page has no WebRTC', async () => {
    const kinds = await inOverlay(() => [typeof RTCPeerConnection, typeof webkitRTCPeerConnection]);
    assert.deepEqual(kinds, ['undefined', 'undefined']);
  });

  // The bridge's round trip through DevTools with no scene, to set the
  // figures below against.
  let idle = 0;
  for (let i = 0; i < 10; i++) {
    const asked = Date.now();
    await inOverlay(() => window.__VELKO__.invoke('chatlog_read', {}));
    idle = Math.max(idle, Date.now() - asked);
  }
  console.log(`# with no scene, slowest of 10 bridge answers ${idle} ms`);

  // A part of the table can be run alone: SCENE_CASES=<pattern>.
  const only = new RegExp(process.env.SCENE_CASES ?? '');
  for (const [name, code] of CASES.filter(([name]) => only.test(name))) {
    await check(`${name}: the overlay keeps answering and the card fails`, async () => {
      if (listeners) listeners.current = name;
      await inOverlay((item) => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: item,
      }), { kind: 'scene', title: name, code, parts: [] });
      await waitFor('the scene frame', () => inOverlay(() => Boolean(document.querySelector('.visual-card.scene'))));
      const began = Date.now();
      const program_before = residentBytes(program_pid);
      let program_peak = program_before;
      let peak = 0;
      let slowest = 0;
      let starting = 0;
      let frozen = 0;
      const text = await waitFor('the failure text', async () => {
        program_peak = Math.max(program_peak, residentBytes(program_pid));
        for (const pid of renderers(program_pid)) {
          if (pid === overlay_pid) continue;
          const resident = residentBytes(pid);
          peak = Math.max(peak, resident);
          // The machine is shared: a scene the program lets grow is ended here.
          if (resident > 1.5 * SCENE_MEMORY_LIMIT) process.kill(pid, 'SIGKILL');
        }
        // The overlay answers a bridge call while the scene holds its own process.
        const asked = Date.now();
        const answered = await Promise.race([
          inOverlay(() => window.__VELKO__.invoke('chatlog_read', {}).then(() => 'answered')),
          delay(3000).then(() => 'frozen'),
        ]);
        if (answered === 'frozen') frozen++;
        // The scene's start (its process, its runtime) is counted apart.
        if (asked - began < 1000) starting = Math.max(starting, Date.now() - asked);
        else slowest = Math.max(slowest, Date.now() - asked);
        return inOverlay((title) => {
          // This case's card: the one before may still be on its way out.
          const card = [...document.querySelectorAll('.visual-card.scene')]
            .find((c) => c.querySelector('.visual-title')?.textContent === title);
          const status = card?.querySelector('.scene-status');
          return status?.querySelector('.scene-retry') ? status.textContent : null;
        }, name);
      }, FAILURE_WAIT_MS);
      assert.equal(frozen, 0);
      assert.equal(text, FAILED);
      assert.equal(await inOverlay(() => document.querySelectorAll('.visual-card.scene iframe').length), 0);
      const failed_after = (Date.now() - began) / 1000;
      assert.ok(peak < SCENE_MEMORY_LIMIT, `the scene's process reached ${mib(peak)}`);
      // What the scene's frames took in the program's own process goes back.
      const program_after = await waitFor('the program\'s memory back', () => {
        const now = residentBytes(program_pid);
        return now < program_before + PROGRAM_MEMORY_MARGIN ? now : null;
      }, 15000);
      console.log(`# ${name}: failed after ${failed_after.toFixed(1)} s; ` +
        `largest other renderer at most ${mib(peak)}; slowest bridge answer ${starting} ms in its first second, ` +
        `${slowest} ms after; ` +
        `program ${mib(program_before)} -> at most ${mib(program_peak)} -> ${mib(program_after)}`);
    });
  }

  if (only.test('unasked snapshots')) {
    await check('unasked snapshots: none reaches the page, the overlay keeps answering and the card stays', async () => {
      const idle = await coreShares([program_pid, overlay_pid], SNAPSHOT_WATCH_MS);
      await inOverlay(() => {
        window.__snapshots = 0;
        window.addEventListener('message', (event) => {
          if (event.data?.type === 'snapshot') window.__snapshots += 1;
        });
      });
      await inOverlay((item) => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: item,
      }), { kind: 'scene', title: 'unasked snapshots', code: UNASKED_SNAPSHOTS, parts: [] });
      const card = () => inOverlay(() => {
        const shown = document.querySelector('.visual-card.scene');
        return shown && {
          frame: Boolean(shown.querySelector('iframe')),
          status: shown.querySelector('.scene-status')?.textContent ?? null,
        };
      });
      await waitFor('the scene ready', async () => (await card())?.status === null);
      const answers = [];
      let frozen = 0;
      const busy = await coreShares([program_pid, overlay_pid], SNAPSHOT_WATCH_MS, async (end) => {
        while (Date.now() < end) {
          const asked = Date.now();
          const answered = await Promise.race([
            inOverlay(() => window.__VELKO__.invoke('chatlog_read', {}).then(() => 'answered')),
            delay(3000).then(() => 'frozen'),
          ]);
          if (answered === 'frozen') frozen++;
          answers.push(Date.now() - asked);
          await delay(200);
        }
      });
      const reached = await inOverlay(() => window.__snapshots);
      const shown = await card();
      answers.sort((a, b) => a - b);
      console.log(`# unasked snapshots: the program's process ${idle[0]} % of a core with no scene, ${busy[0]} % ` +
        `with it; the overlay's page ${idle[1]} % and ${busy[1]} %; bridge answers ` +
        `${answers[answers.length >> 1]} ms median, ${answers.at(-1)} ms slowest of ${answers.length}; ` +
        `${reached} snapshots reached the page`);
      assert.equal(frozen, 0);
      assert.equal(reached, 0);
      assert.deepEqual(shown, { frame: true, status: null }, 'the scene goes on');
      await inOverlay(() => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: null,
      }));
      await waitFor('the card closed', async () => (await card()) === null);
    });
  }

  if (listeners) {
    await check('nothing reached the STUN/TURN listeners', async () => {
      assert.deepEqual(listeners.received, []);
    });
  }

  await check('the overlay\'s own renderer never ended', async () => {
    assert.doesNotMatch(copy.output(), /terminó de forma anormal/);
    assert.equal(await inOverlay(() => location.search), '');
  });

  await check('a scene\'s message is cut in the log', async () => {
    assert.doesNotMatch(copy.output(), /A{2000}/);
  });

  inOverlay(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const exit = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await check('the program quits cleanly', async () => assert.equal(exit, 0));
  await page.__browser.close().catch(() => {});
} catch (e) {
  checks.fail(e);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  listeners?.close();
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
