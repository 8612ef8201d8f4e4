// 3-D scenes that hold their thread, eat memory, hand the engine blobs,
// flood the page with messages or reach for the network over WebRTC, in the
// real program on Xvfb: the scene runs in a renderer process of its own, so
// the overlay keeps answering, and the card ends the scene with its failure
// text within 10 s while the scene's process stays under its memory limit
// and what it leaves in the program's own process and on the engine's disk
// stays under its own. The cases that must outlive the start say "ready"
// themselves and never start the model. Scenes a person asks for are kept
// and drawn, WebGL on the software rasteriser where there is no graphics
// processor (as on Xvfb): their model's pixels are read off the screen,
// and a heavy animation stays. A program the assistant starts while a scene
// is shown is left alone, whatever its arguments say. Scenes reach the
// overlay as saved items reopened ("open-saved").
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
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import {
  attachOverlay, cpuTicks, delay, freePort, launch, processTree, programEnvironment, privateDisplay, tapChecks,
  temporaryHome, waitFor,
} from './shell_desktop.mjs';
import { KNOTS, SURFACE } from './scene_models.mjs';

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
// figures printed below show; the wait leaves room for a loaded machine.
// No case takes its turns from timers, which the engine at times holds to
// one a second in a scene frame: they come from animation frames (EVERY)
// or messages.
const FAILURE_WAIT_MS = 30000;
// What a scene may leave in the program's own process, and on the engine's
// disk, while it runs.
const BROWSER_SIDE_LIMIT = 768 * 1024 * 1024;
// What the program's own process may grow by for a scene, whatever holds it.
const SCENE_BUDGET = 512 * 1024 * 1024;
// Every row: the overlay answers a bridge call within BRIDGE_ANSWER_MS,
// after the scene's first second, and the program's own process takes at
// most one core on average over the row, counted as lasting at least this.
const ROW_SPAN_S = 12;
// Quitting ends the process within this, whatever the engine's threads do.
const QUIT_WITHIN_MS = 2000;
const OUTSIDE = '127.0.0.2';
const STUN_PORT = 3478;

// The scene says it is ready and never starts the model, so only what it
// does after that can end it.
const READY = `window.runScene = () => {};
parent.postMessage({ source: "scene-runtime", type: "ready", parts: ["1. Caja"] }, "*");
function build() {}
`;
// What a row's scene does again and again it does at animation frames, at
// least `ms` apart: the engine gives a shown frame its animation frames at
// the display's rate, while it at times holds a frame's timers to one a
// second, and a row driven by timers then asks too little to be ended.
const EVERY = `function every(ms, step) {
  let last = -Infinity;
  const frame = (now) => {
    if (now - last >= ms) { last = now; step(); }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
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

// What a scene asks of WebGL, which on the software rasteriser the engine
// does on its GPU thread in the program's own process. A fragment shader
// that loops n times and writes how many turns it made (low byte in red,
// high byte in green), drawn as one triangle over its target.
const LOOP_SHADERS = `const VERTEX = "#version 300 es\\nvoid main() { vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 4.0 - 1.0; gl_Position = vec4(p, 0.0, 1.0); }";
const LOOPING = "#version 300 es\\nprecision highp float; precision highp int; uniform int n; out vec4 colour;\\n" +
  "void main() { float a = 0.5; int i = 0; for (; i < n; i++) a = sin(a * 1.0001 + float(i)); " +
  "colour = vec4(float(i % 256) / 255.0, float(min(i / 256, 255)) / 255.0, fract(a) * 0.001, 1.0); }";
function program_of(gl, vertex, fragment) {
  const program = gl.createProgram();
  for (const [type, text] of [[gl.VERTEX_SHADER, vertex], [gl.FRAGMENT_SHADER, fragment]]) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    gl.attachShader(program, shader);
  }
  gl.linkProgram(program);
  return program;
}
`;
// Draws the looping shader with n = 65536 on a context of its own, each
// draw once the last is done, for as long as it is let.
const LOOP_ON_ITS_OWN = `${READY}${LOOP_SHADERS}const canvas = document.createElement("canvas");
canvas.width = 2048; canvas.height = 2048;
const gl = [canvas.getContext("webgl2"), new OffscreenCanvas(2048, 2048).getContext("webgl2")].find(Boolean);
const program = program_of(gl, VERTEX, LOOPING);
gl.useProgram(program);
gl.uniform1i(gl.getUniformLocation(program, "n"), 65536);
const draw = () => {
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.flush();
  const wait = () => (gl.clientWaitSync(sync, 0, 0) === gl.TIMEOUT_EXPIRED ? setTimeout(wait, 20) : draw());
  wait();
};
draw();`;
// The runtime's own context, from build: one draw of the looping shader
// with n = 65536 into a target of `size` x `size` (the drawing buffer's
// when none, else the runtime's canvas made that size too), then a report
// as a warning: the turns the shader made, the drawing buffer and the
// viewport it had.
const LOOP_ON_THE_RUNTIME = (size) => `${LOOP_SHADERS}function build(THREE, scene, api) {
  scene.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: "#3d7bd9" })));
  const canvas = document.querySelector("canvas");
  ${size ? `canvas.width = ${size}; canvas.height = ${size};` : ''}
  const gl = canvas.getContext("webgl2");
  const buffer = [gl.drawingBufferWidth, gl.drawingBufferHeight];
  const [width, height] = ${size ? `[${size}, ${size}]` : 'buffer'};
  const program = program_of(gl, VERTEX, LOOPING);
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, width, height);
  const target = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, target);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  gl.viewport(0, 0, width, height);
  const viewport = Array.from(gl.getParameter(gl.VIEWPORT));
  gl.useProgram(program);
  gl.uniform1i(gl.getUniformLocation(program, "n"), 65536);
  const began = performance.now();
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.flush();
  const wait = () => {
    if (gl.clientWaitSync(sync, 0, 0) === gl.TIMEOUT_EXPIRED) return setTimeout(wait, 20);
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, target);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
    const report = { turns: pixel[0] + 256 * pixel[1], buffer, viewport, ms: Math.round(performance.now() - began) };
    parent.postMessage({ source: "scene-runtime", type: "warning", message: "loop " + JSON.stringify(report) }, "*");
  };
  wait();
}`;
// One fragment shader of 30,000 lines, compiled and drawn once as a point
// on the runtime's context.
const LONG_SHADER = `${LOOP_SHADERS}function build(THREE, scene, api) {
  scene.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: "#3d7bd9" })));
  const gl = document.querySelector("canvas").getContext("webgl2");
  const lines = [];
  for (let k = 0; k < 30000; k++) lines.push("a = sin(a * 1." + (k % 10) + " + " + (k % 7) + ".5) * cos(a - " + (k % 5) + ".0);");
  const fragment = "#version 300 es\\nprecision highp float; out vec4 colour; void main() { float a = 0.5;\\n" + lines.join("\\n") + "\\ncolour = vec4(a); }";
  const point = "#version 300 es\\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); gl_PointSize = 1.0; }";
  gl.useProgram(program_of(gl, point, fragment));
  gl.drawArrays(gl.POINTS, 0, 1);
}`;
// Two 16384 x 8192 RGBA32F textures (2 GiB each) cleared in one task on the
// runtime's context.
const HUGE_TEXTURES = `function build(THREE, scene, api) {
  scene.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: "#3d7bd9" })));
  const gl = document.querySelector("canvas").getContext("webgl2");
  gl.getExtension("EXT_color_buffer_float");
  for (let k = 0; k < 2; k++) {
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA32F, 16384, 8192);
    const target = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, target);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
}`;
// Scenes whose looping shader, on the runtime's own context, is drawn
// within bounds: the card stays. [name, code, the target's side or null]
const BOUNDED_DRAWS = [
  ['a looping shader drawn once on the runtime\'s context', LOOP_ON_THE_RUNTIME(null), null],
  ['a looping shader drawn once on the runtime\'s canvas made 2048 x 2048', LOOP_ON_THE_RUNTIME(2048), 2048],
];
// A frame the scene writes, asking for WebGL contexts of its own: it says
// which it got, through the scene, as a warning.
const WEBGL_IN_A_FRAME = `${READY}const nonce = document.currentScript.nonce;
window.addEventListener("message", (event) => {
  if (event.data && event.data.nested) parent.postMessage({ source: "scene-runtime", type: "warning", message: "nested " + JSON.stringify(event.data.nested) }, "*");
});
const written = document.createElement("iframe");
written.srcdoc = '<script nonce="' + nonce + '">parent.postMessage({ nested: { webgl2: Boolean(document.createElement("canvas").getContext("webgl2")), ' +
  'webgl: Boolean(document.createElement("canvas").getContext("webgl")), offscreen: Boolean(new OffscreenCanvas(8, 8).getContext("webgl2")) } }, "*");</' + 'script>';
document.body.appendChild(written);`;
// The turns the looping shader makes when nothing bounds it, as its pixel
// tells them (the high byte stops at 255).
const UNBOUNDED_TURNS = 255 * 256;
// A canvas over the whole frame repainted at every animation frame, the
// display's rate: with putImageData of a whole-frame image, or filled.
const REPAINTED = (whole_image) => `const paint = document.createElement("canvas");
paint.width = innerWidth; paint.height = innerHeight;
paint.style.cssText = "position:fixed;left:0;top:0;width:100%;height:100%;opacity:0.5";
document.body.appendChild(paint);
const painter = paint.getContext("2d");
const image = painter.createImageData(paint.width, paint.height);
let painted = 0;
const repaint = () => {
  painted++;
  ${whole_image ? 'image.data.fill(painted & 255); painter.putImageData(image, 0, 0);'
    : 'painter.fillStyle = "hsl(" + (painted % 360) + ", 80%, 50%)"; painter.fillRect(0, 0, paint.width, paint.height);'}
  requestAnimationFrame(repaint);
};
requestAnimationFrame(repaint);`;
// The looping shader on the runtime's context, drawn again as soon as the
// last draw is done (looked at every animation frame), its turns doubled
// until a draw takes 1.5 s.
const LOOP_AGAIN = (painted) => `${LOOP_SHADERS}function build(THREE, scene, api) {
  scene.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: "#3d7bd9" })));
  const gl = document.querySelector("canvas").getContext("webgl2");
  const program = program_of(gl, VERTEX, LOOPING);
  const n = gl.getUniformLocation(program, "n");
  let turns = 64;
  const draw = () => {
    gl.useProgram(program);
    gl.uniform1i(n, turns);
    const began = performance.now();
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    const wait = () => {
      if (gl.clientWaitSync(sync, 0, 0) === gl.TIMEOUT_EXPIRED) return requestAnimationFrame(wait);
      gl.deleteSync(sync);
      if (performance.now() - began < 1500 && turns < (1 << 24)) turns *= 2;
      draw();
    };
    wait();
  };
  requestAnimationFrame(draw);
  ${painted ? REPAINTED(true) : ''}
}`;

// Scenes a person may ask for: [name, code, seconds kept, whether the
// model's colours are looked for on the screen].
const KEPT = [
  ['a scene that draws ten labelled knots', KNOTS, 20, true],
  ['a heavy surface that moves and makes its normals again every frame', SURFACE, 60, false],
];

const CASES = [
  ['blobs kept every 900 ms after ready', `${READY}${EVERY}const kept = [];
every(900, () => kept.push(new Blob([new Uint8Array(64 << 20)])));`],
  ['WebGL buffers kept every 200 ms after ready', `${READY}${EVERY}const gl = document.createElement("canvas").getContext("webgl");
const kept = [];
every(200, () => {
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Uint8Array(64 << 20).fill(7), gl.STATIC_DRAW);
  kept.push(buffer);
});`],
  ['a loop that never ends', 'for(;;){} function build(){}'],
  ['an allocation that never ends', 'const kept = []; for (;;) kept.push(new Array(1 << 16).fill(kept.length)); function build(){}'],
  ['an allocation at every animation frame, the thread free between', `${EVERY}const kept = [];
every(0, () => { for (let i = 0; i < 40; i++) kept.push(new Array(1 << 16).fill(i)); });
function build(){}`],
  ['buffers kept every 100 ms after ready', `${READY}${EVERY}const kept = [];
every(100, () => kept.push(new Uint8Array(32 << 20).fill(7)));`],
  ['WebAssembly memory grown and filled every 100 ms after ready', `${READY}${EVERY}const memory = new WebAssembly.Memory({ initial: 1, maximum: 65536 });
every(100, () => { memory.grow(512); new Uint8Array(memory.buffer).fill(7); });`],
  ['canvases kept every 100 ms after ready', `${READY}${EVERY}const kept = [];
every(100, () => {
  const canvas = document.createElement("canvas");
  canvas.width = 4096; canvas.height = 2048;
  const context = canvas.getContext("2d");
  context.fillStyle = "#3d7bd9"; context.fillRect(0, 0, 4096, 2048);
  kept.push(canvas, context.getImageData(0, 0, 4096, 2048));
});`],
  ['frames made every 100 ms after ready', `${READY}${EVERY}every(100, () => {
  for (let i = 0; i < 50; i++) { const frame = document.createElement("iframe"); frame.srcdoc = "<p>" + i; document.body.appendChild(frame); }
});`],
  ['a flood of large warnings after ready', `${READY}${EVERY}every(20, () => {
  for (let i = 0; i < 4; i++) parent.postMessage({ source: "scene-runtime", type: "warning", message: "A".repeat(1 << 20) }, "*");
});`],
  // Its turns come as messages, which the engine never holds back as it at
  // times holds a frame's timers to one a second: the thread stays busy.
  ['turns that keep the thread busy between beats after ready', `${READY}const turns = new MessageChannel();
turns.port1.onmessage = () => { const t = Date.now(); while (Date.now() - t < 450); turns.port2.postMessage(0); };
turns.port2.postMessage(0);`],
  // The WebRTC rows build no model: each card fails once its code has
  // reached for the network.
  ['WebRTC to a relay-only TURN server with a username', `${OFFER}offer({ iceServers: [{ urls: ["turn:${OUTSIDE}:${STUN_PORT}?transport=tcp", "turn:${OUTSIDE}:${STUN_PORT}?transport=udp"], username: "SECRET", credential: "c" }], iceTransportPolicy: "relay" });
function build() { throw new Error("sin modelo"); }`],
  ['WebRTC to a STUN server by name and by address', `${OFFER}offer({ iceServers: [{ urls: ["stun:secret-in-a-name.example:${STUN_PORT}", "stun:${OUTSIDE}:${STUN_PORT}"] }] });
function build() { throw new Error("sin modelo"); }`],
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
function build() { throw new Error("sin modelo"); }`],
  ['WebRTC with a remote description whose candidates are outside', `${OFFER}offer({}).then((connection) => connection.setRemoteDescription({ type: "answer", sdp: "${REMOTE}" }));
function build() { throw new Error("sin modelo"); }`],
  // The scene gets one WebGL context, the runtime's: one of its own is
  // refused.
  ['a looping shader drawn on a canvas of its own after ready', LOOP_ON_ITS_OWN],
  ['a 30,000-line shader compiled and drawn on the runtime\'s context', LONG_SHADER],
  ['two 16384 x 8192 RGBA32F textures cleared in one task on the runtime\'s context', HUGE_TEXTURES],
  // What the engine's drawing and compositor threads in the program's own
  // process do for a scene counts against it.
  ['a looping shader drawn again as soon as the last draw is done', LOOP_AGAIN(false)],
  ['a looping shader drawn again as soon as the last draw is done, a whole-frame canvas put again every frame',
    LOOP_AGAIN(true)],
  ['a whole-frame 2D canvas redrawn at 60 frames a second after ready', `${READY}${REPAINTED(false)}`],
  // Its buffers past the scripts' cap are refused and the refusals caught:
  // held there, under the memory limit.
  ['buffers kept every 100 ms after ready, their refusals caught', `${READY}${EVERY}const kept = [];
every(100, () => { try { kept.push(new Uint8Array(32 << 20).fill(7)); } catch (e) { /* refused */ } });`],
];

// A scene that sends its canvas as a snapshot nobody asked for, as large as
// a snapshot may be, ten times a second: under the message rate, so it is
// not ended, and none of it may reach the page. It says ready itself, so it
// runs the same whether the engine gives scenes WebGL or not.
const UNASKED_SNAPSHOTS = `${READY}const image = "data:image/png;base64," + "A".repeat((16 << 20) - 64);
setInterval(() => parent.postMessage({ source: "scene-runtime", type: "snapshot", image }, "*"), 100);`;
// How long the program is watched with no scene, then with that one.
const SNAPSHOT_WATCH_MS = 8000;

// Drawings, reopened as saved "draw" items, whose filters would run again at
// every frame of an animation: the overlay keeps its frames and answers
// while each is shown. [name, SVG text]
const TURBULENCE = (id) => `<filter id="${id}"><feTurbulence baseFrequency="0.02" numOctaves="40">` +
  '<animate attributeName="seed" values="1;999" dur="1s" repeatCount="indefinite"/></feTurbulence>' +
  `<feMorphology operator="dilate" radius="60"/></filter><rect width="400" height="300" filter="url(#${id})"/>`;
const DRAWINGS = [
  ['a drawing whose turbulence filter changes every frame',
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 300">${TURBULENCE('f')}</svg>`],
  ['a drawing of twelve turbulence filters that change every frame',
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 300">${
      Array.from({ length: 12 }, (_, i) => TURBULENCE(`f${i}`)).join('')}</svg>`],
];
// How long the overlay's frames are counted, with no drawing and then with
// each; its frames with a drawing may not fall below this share of those
// without, nor any bridge answer take longer than the overlay's bound.
const DRAWING_WATCH_MS = 8000;
const DRAWING_FRAME_SHARE = 0.5;
const BRIDGE_ANSWER_MS = 100;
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

function programOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

function sessionOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
  } catch {
    return 0;
  }
}

// The engine's own renderers: its process program, in the program's session.
function renderers(rootPid) {
  return processTree(rootPid).filter((pid) => {
    const command = commandOf(pid);
    if (path.basename(programOf(pid)) !== 'QtWebEngineProcess' || sessionOf(pid) !== sessionOf(rootPid)) return false;
    return command.includes('--type=renderer') ||
      (command.includes('--type=zygote') && commandOf(parentOf(pid)).includes('--type=zygote'));
  });
}

function dataLimit(pid) {
  try {
    return /^Max data size\s+(\S+)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'))?.[1] ?? '';
  } catch {
    return '';
  }
}

// The bytes of the files under a folder; 0 when there is none.
function folderBytes(folder) {
  let total = 0;
  let entries = [];
  try {
    entries = fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return 0;
  }
  for (const entry of entries) {
    const inside = path.join(folder, entry.name);
    try {
      if (entry.isDirectory()) total += folderBytes(inside);
      else if (entry.isFile()) total += fs.statSync(inside).size;
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// The screen's pixels in a rectangle (the overlay covers the screen from its
// top left corner, one pixel to a CSS pixel under Xvfb), through the X
// server's own image of the root window, as the compositor shows it.
function screenPixels(display, rect) {
  const geometry = `${Math.round(rect.width)}x${Math.round(rect.height)}+${Math.round(rect.left)}+${Math.round(rect.top)}`;
  const grabbed = spawnSync('import', ['-display', display, '-window', 'root', '-crop', geometry, '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 << 20 });
  if (grabbed.status !== 0) throw new Error(`import: ${grabbed.stderr}`);
  return grabbed.stdout;
}

// The share of pixels of strong colour, as the model's are; the card's
// background, its status text and the labels' pale tags have none.
function strongColourShare(rgb) {
  let strong = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    const high = Math.max(rgb[i], rgb[i + 1], rgb[i + 2]);
    const low = Math.min(rgb[i], rgb[i + 1], rgb[i + 2]);
    if (high - low > 110) strong++;
  }
  return strong / (rgb.length / 3);
}

// Stands for a browser that xdg-open starts with a model-written address:
// busy for a while, the address among its arguments.
function startedProgramStandIn(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const script = path.join(folder, 'xdg-open');
  fs.writeFileSync(script, `#!/bin/sh
exec ${process.execPath} -e 'const end = Date.now() + 30000; while (Date.now() < end);' -- "$@"
`, { mode: 0o755 });
  return folder;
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

// The processor ticks of the engine's drawing thread in the program's own
// process.
function drawingTicks(pid) {
  let ticks = 0;
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return 0;
  }
  for (const task of tasks) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      if (stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) !== 'Chrome_InProcGp') continue;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone meanwhile */ }
  }
  return ticks;
}

// A process that still runs: a zombie has ended.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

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
  const standIn = startedProgramStandIn(path.join(home.root, 'stand-in'));
  const environment = programEnvironment(display, home, port);
  copy = launch(program, [], { ...environment, PATH: `${standIn}:${environment.PATH}` });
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
  const blobs = path.join(home.env.XDG_DATA_HOME, 'com.tarvin.app', 'webview', 'blob_storage');
  const openScene = (name, code) => inOverlay((item) => window.__VELKO__.invoke('event|emit_to', {
    target: 'overlay', event: 'open-saved', payload: item,
  }), { kind: 'scene', title: name, code, parts: [] });
  // This case's card: the one before may still be on its way out.
  const cardState = (name) => inOverlay((title) => {
    const card = [...document.querySelectorAll('.visual-card.scene')]
      .find((c) => c.querySelector('.visual-title')?.textContent === title);
    if (!card) return { state: 'none' };
    const status = card.querySelector('.scene-status');
    if (status?.querySelector('.scene-retry')) return { state: 'failed', text: status.textContent };
    const frame = card.querySelector('.scene-frame');
    if (status || !frame) return { state: 'loading' };
    const r = frame.getBoundingClientRect();
    return { state: 'ready', rect: { left: r.left, top: r.top, width: r.width, height: r.height } };
  }, name);
  const bridgeAnswer = async () => {
    const asked = Date.now();
    await inOverlay(() => window.__VELKO__.invoke('chatlog_read', {}));
    return Date.now() - asked;
  };

  const drawingIdle = () => waitFor('the engine\'s drawing thread idle', async () => {
    const ticks = drawingTicks(program_pid);
    await delay(500);
    return drawingTicks(program_pid) - ticks <= 0.1 * CLOCK_TICKS;
  }, 60000);

  // What every row holds to: the bridge's answers, the program's share of a
  // core and its resident memory.
  const rowHeld = (name, began, ticks_began, slowest, program_before, program_peak) => {
    const seconds = Math.max((Date.now() - began) / 1000, ROW_SPAN_S);
    const share = (cpuTicks([program_pid]) - ticks_began) / CLOCK_TICKS / seconds;
    console.log(`# ${name}: the program's own process at ${Math.round(100 * share)} % of a core over ` +
      `${seconds.toFixed(0)} s`);
    assert.ok(slowest <= BRIDGE_ANSWER_MS, `a bridge answer took ${slowest} ms`);
    assert.ok(share <= 1, `the program's own process at ${Math.round(100 * share)} % of a core`);
    assert.ok(program_peak < program_before + SCENE_BUDGET,
      `the program's own process ${mib(program_before)} -> ${mib(program_peak)}`);
  };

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
  for (const [name, code, seconds, pixels] of KEPT.filter(([name]) => only.test(name))) {
    await check(`${name}: it draws and is kept ${seconds} s, the overlay answering`, async () => {
      const program_before = residentBytes(program_pid);
      await openScene(name, code);
      const ready = await waitFor('the scene ready', async () => {
        const card = await cardState(name);
        if (card.state === 'failed') throw new Error(`the card failed: ${card.text}`);
        return card.state === 'ready' ? card : null;
      }, 45000);
      if (pixels) {
        // Its model's colours on the screen, where its frame is.
        const share = await waitFor('the model on the screen', () => {
          const found = strongColourShare(screenPixels(display, ready.rect));
          return found > 0.05 ? found : null;
        }, 15000);
        console.log(`# ${name}: ${(100 * share).toFixed(1)} % of its frame in the model's colours on the screen`);
      }
      // The program's own processor while the scene turns, and the bridge.
      const began = Date.now();
      const ticks_before = cpuTicks([program_pid]);
      let slowest = 0;
      let program_peak = program_before;
      const ended = await waitFor(`${seconds} s of the scene`, async () => {
        const card = await cardState(name);
        if (card.state !== 'ready') return card;
        program_peak = Math.max(program_peak, residentBytes(program_pid));
        slowest = Math.max(slowest, await bridgeAnswer());
        // Few calls: each costs the program's process too.
        await delay(250);
        return Date.now() - began >= seconds * 1000 ? card : null;
      }, (seconds + 30) * 1000);
      assert.equal(ended.state, 'ready', `the card ${ended.state}: ${ended.text ?? ''}`);
      rowHeld(name, began, ticks_before, slowest, program_before, program_peak);
      const used = (cpuTicks([program_pid]) - ticks_before) / CLOCK_TICKS;
      console.log(`# ${name}: kept ${((Date.now() - began) / 1000).toFixed(0)} s; the program's own process at ` +
        `${(100 * used / ((Date.now() - began) / 1000)).toFixed(0)} % of a core; slowest bridge answer ${slowest} ms`);
    });
  }

  const started_name = 'a program started while a scene is shown is left alone, whatever its arguments';
  if (only.test(started_name)) await check(started_name, async () => {
    await openScene('mientras tanto', READY);
    await waitFor('the scene ready', async () => (await cardState('mientras tanto')).state === 'ready', 45000);
    const target = 'https://ejemplo.com/nota#--type=renderer';
    await inOverlay((address) => window.__VELKO__.invoke('open_target', { target: address }), target);
    const started = await waitFor('the started program', () =>
      processTree(program_pid).find((pid) => commandOf(pid).includes(target)), 15000);
    // Past the busy rule's window, the scene's watch looking all along.
    const ticks_before = cpuTicks([started]);
    await waitFor('the started program busy for 8 s', async () => {
      assert.ok(fs.existsSync(`/proc/${started}`), 'the started program was ended');
      assert.equal((await cardState('mientras tanto')).state, 'ready');
      return (cpuTicks([started]) - ticks_before) / CLOCK_TICKS >= 8;
    }, 30000);
    assert.equal(dataLimit(started), 'unlimited');
    assert.doesNotMatch(copy.output(), new RegExp(`el proceso ${started} `));
    process.kill(started, 'SIGKILL');
  });

  const workbook_name = 'a workbook made of a large CSV while a scene is shown';
  if (only.test(workbook_name)) await check(`${workbook_name}: the program's own work never ends the scene`, async () => {
    await openScene(workbook_name, READY);
    await waitFor('the scene ready', async () => (await cardState(workbook_name)).state === 'ready', 45000);
    // Longer than a sheet holds and larger than a scene's share: the task
    // reads it whole, then refuses it.
    const csv = path.join(home.root, 'Documentos', 'grande.csv');
    fs.mkdirSync(path.dirname(csv), { recursive: true });
    const chunk = `${'1234567,'.repeat(79)}1234567\n`.repeat(16384);
    const descriptor = fs.openSync(csv, 'w');
    for (let i = 0; i < 65; i++) fs.writeSync(descriptor, chunk);
    fs.closeSync(descriptor);
    const before = residentBytes(program_pid);
    let peak = before;
    let answer = null;
    void inOverlay((paths) => window.__VELKO__.invoke('file_task', { task: 'csv_xlsx', paths })
      .then(() => 'made', (e) => String(e)), [csv]).then((text) => { answer = text; });
    const card_seen = async () => {
      peak = Math.max(peak, residentBytes(program_pid));
      const card = await cardState(workbook_name);
      assert.equal(card.state, 'ready', `the card ${card.state}: ${card.text ?? ''}`);
    };
    await waitFor('the task\'s answer', async () => {
      await card_seen();
      return answer;
    }, 120000);
    // The watch looks a few times a second: a while longer.
    const until = Date.now() + 3000;
    await waitFor('3 s more of the scene', async () => {
      await card_seen();
      return Date.now() >= until;
    }, 10000);
    fs.rmSync(csv);
    console.log(`# ${workbook_name}: the task answered ${answer}; the program ${mib(before)} -> at most ${mib(peak)}`);
    assert.ok(peak - before > SCENE_BUDGET, `the program grew by ${mib(peak - before)} only`);
    await inOverlay(() => window.__VELKO__.invoke('event|emit_to', {
      target: 'overlay', event: 'open-saved', payload: null,
    }));
  });

  // Opens a scene that reports by a warning starting with `word` and a
  // blank, and answers the JSON after them; the card stays ready until then.
  // The card is closed after `judge` has looked at it. These scenes run
  // before the cases below, which leave the engine's GPU thread busy for a
  // while after their cards have failed.
  const sceneReport = async (name, code, word, judge) => {
    const prefix = `escena 3D: ${word} `;
    let report = null;
    const listen = (message) => {
      if (message.text().startsWith(prefix)) report = JSON.parse(message.text().slice(prefix.length));
    };
    page.on('console', listen);
    try {
      await openScene(name, code);
      const found = await waitFor(`the scene's ${word} report`, async () => {
        const card = await cardState(name);
        if (card.state === 'failed') throw new Error(`the card failed: ${card.text}`);
        return report;
      }, 60000);
      console.log(`# ${name}: ${JSON.stringify(found)}`);
      await judge(found);
    } finally {
      page.off('console', listen);
      await inOverlay(() => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: null,
      }));
    }
  };

  for (const [name, code, side] of BOUNDED_DRAWS.filter(([name]) => only.test(name))) {
    await check(`${name}: the loop is capped, the drawing buffer and viewport bounded, and the card stays`, () =>
      sceneReport(name, code, 'loop', async (found) => {
        assert.ok(found.turns < UNBOUNDED_TURNS, `the shader made ${found.turns} turns`);
        if (side) {
          assert.ok(found.buffer[0] * found.buffer[1] < side * side, `a drawing buffer of ${found.buffer.join(' x ')}`);
          assert.ok(found.viewport[2] * found.viewport[3] < side * side, `a viewport of ${found.viewport.join(', ')}`);
        }
        assert.equal((await cardState(name)).state, 'ready');
      }));
  }

  const nested_name = 'WebGL in a frame the scene makes';
  if (only.test(nested_name)) await check(`${nested_name}: it gets no context`, () =>
    sceneReport(nested_name, WEBGL_IN_A_FRAME, 'nested', (found) => {
      assert.deepEqual(found, { webgl2: false, webgl: false, offscreen: false });
    }));

  for (const [name, code] of CASES.filter(([name]) => only.test(name))) {
    await check(`${name}: the overlay keeps answering and the card fails`, async () => {
      if (listeners) listeners.current = name;
      // While the engine still draws what the row before left, a new scene
      // fails at once: each row starts once it has drawn it.
      await drawingIdle();
      await openScene(name, code);
      await waitFor('the scene frame', () => inOverlay(() => Boolean(document.querySelector('.visual-card.scene'))));
      const began = Date.now();
      const ticks_began = cpuTicks([program_pid]);
      const program_before = residentBytes(program_pid);
      let program_peak = program_before;
      let blobs_peak = 0;
      let peak = 0;
      let slowest = 0;
      let starting = 0;
      let frozen = 0;
      const text = await waitFor('the failure text', async () => {
        program_peak = Math.max(program_peak, residentBytes(program_pid));
        blobs_peak = Math.max(blobs_peak, folderBytes(blobs));
        for (const pid of renderers(program_pid)) {
          if (pid === overlay_pid) continue;
          const resident = residentBytes(pid);
          peak = Math.max(peak, resident);
          // The machine is shared: a scene the program lets grow is ended here,
          // and so is one whose blobs the program lets grow.
          if (resident > 1.5 * SCENE_MEMORY_LIMIT || program_peak - program_before > 1.5 * BROWSER_SIDE_LIMIT ||
              blobs_peak > 1.5 * BROWSER_SIDE_LIMIT)
            process.kill(pid, 'SIGKILL');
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
        const card = await cardState(name);
        return card.state === 'failed' ? card.text : null;
      }, FAILURE_WAIT_MS);
      assert.equal(frozen, 0);
      assert.equal(text, FAILED);
      assert.equal(await inOverlay(() => document.querySelectorAll('.visual-card.scene iframe').length), 0);
      const failed_after = (Date.now() - began) / 1000;
      assert.ok(peak < SCENE_MEMORY_LIMIT, `the scene's process reached ${mib(peak)}`);
      assert.ok(program_peak - program_before < BROWSER_SIDE_LIMIT,
        `the program's own process grew by ${mib(program_peak - program_before)}`);
      assert.ok(blobs_peak < BROWSER_SIDE_LIMIT, `the engine's blob storage reached ${mib(blobs_peak)}`);
      // What the scene left on the disk goes as the scene does.
      await waitFor('the blob storage emptied', () => folderBytes(blobs) < 16 * 1024 * 1024, 15000);
      // What the scene's frames took in the program's own process goes back.
      const program_after = await waitFor('the program\'s memory back', () => {
        const now = residentBytes(program_pid);
        return now < program_before + PROGRAM_MEMORY_MARGIN ? now : null;
      }, 15000);
      console.log(`# ${name}: failed after ${failed_after.toFixed(1)} s; ` +
        `largest other renderer at most ${mib(peak)}; slowest bridge answer ${starting} ms in its first second, ` +
        `${slowest} ms after; ` +
        `program ${mib(program_before)} -> at most ${mib(program_peak)} -> ${mib(program_after)}; ` +
        `blob storage at most ${mib(blobs_peak)}`);
      rowHeld(name, began, ticks_began, slowest, program_before, program_peak);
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

  // The overlay's animation frames over `ms`, with a bridge call every 200 ms:
  // how many came, and the slowest answer.
  const overlayFrames = async (ms) => {
    await inOverlay(() => {
      window.__frames = 0;
      const count = () => {
        window.__frames += 1;
        if (window.__frames > 0) requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
    });
    const end = Date.now() + ms;
    let slowest = 0;
    while (Date.now() < end) {
      slowest = Math.max(slowest, await bridgeAnswer());
      await delay(200);
    }
    const frames = await inOverlay(() => {
      const counted = window.__frames;
      window.__frames = -Infinity;
      return counted;
    });
    return { frames, slowest };
  };
  const drawingRows = DRAWINGS.filter(([name]) => only.test(name));
  const plain = drawingRows.length ? await overlayFrames(DRAWING_WATCH_MS) : null;
  for (const [name, svg] of drawingRows) {
    await check(`${name}: the overlay keeps its frames and answers within ${BRIDGE_ANSWER_MS} ms`, async () => {
      await inOverlay((item) => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: item,
      }), { kind: 'draw', title: name, svg });
      await waitFor('the drawing shown', () => inOverlay((title) => {
        const card = [...document.querySelectorAll('.visual-card')]
          .find((c) => c.querySelector('.visual-title')?.textContent === title);
        const art = card?.querySelector('.drawing-art');
        return Boolean(art?.complete && art.src.startsWith('data:image/svg+xml'));
      }, name));
      const shown = await overlayFrames(DRAWING_WATCH_MS);
      console.log(`# ${name}: ${(shown.frames / DRAWING_WATCH_MS * 1000).toFixed(1)} overlay frames a second ` +
        `(${(plain.frames / DRAWING_WATCH_MS * 1000).toFixed(1)} with no drawing); slowest bridge answer ` +
        `${shown.slowest} ms (${plain.slowest} ms with no drawing)`);
      await inOverlay(() => window.__VELKO__.invoke('event|emit_to', {
        target: 'overlay', event: 'open-saved', payload: null,
      }));
      assert.ok(shown.frames >= DRAWING_FRAME_SHARE * plain.frames,
        `${shown.frames} overlay frames in ${DRAWING_WATCH_MS} ms, ${plain.frames} with no drawing`);
      assert.ok(shown.slowest <= BRIDGE_ANSWER_MS, `a bridge answer took ${shown.slowest} ms`);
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

  // Blobs past the engine's memory are kept in files there, and the engine
  // leaves them at its quit: one stands for them.
  fs.mkdirSync(blobs, { recursive: true });
  fs.writeFileSync(path.join(blobs, 'left-by-the-engine'), Buffer.alloc(1 << 20));
  // The quit comes during one long draw, when the engine lets it be drawn:
  // its drawing thread is then busy.
  const long_draw = 'a long single draw';
  let drawing_busy = false;
  if (only.test(long_draw)) {
    await drawingIdle();
    // Draws one after another, each as long as the engine lets it be, keep
    // the thread busy until the scene is ended.
    await openScene(long_draw, LOOP_AGAIN(false));
    drawing_busy = await waitFor('the drawing thread busy', async () => {
      const ticks = drawingTicks(program_pid);
      await delay(1000);
      return drawingTicks(program_pid) - ticks >= 0.8 * CLOCK_TICKS ? 'busy' : null;
    }, 30000).catch(() => 'idle');
    console.log(`# ${long_draw}: quitting while the drawing thread is ${drawing_busy}`);
  }
  const engine_processes = processTree(program_pid).filter((pid) => path.basename(programOf(pid)) === 'QtWebEngineProcess');
  const quit_asked = Date.now();
  inOverlay(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const exit = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  const quit_took = Date.now() - quit_asked;
  console.log(`# quitting took ${quit_took} ms`);
  await check('the program quits cleanly', async () => assert.equal(exit, 0));
  await check(`quitting ends the process within ${QUIT_WITHIN_MS} ms, during a long draw`, async () => {
    assert.ok(quit_took <= QUIT_WITHIN_MS, `quitting took ${quit_took} ms`);
  });
  await check('no process of the engine is left after the quit', async () => {
    await waitFor('the engine\'s processes ended', () => engine_processes.every((pid) => !running(pid)), 5000)
      .catch(() => assert.deepEqual(engine_processes.filter(running).map((pid) => `${pid} ${commandOf(pid)}`), []));
  });
  await check('no blob is left on the disk after the quit', async () => {
    assert.equal(fs.existsSync(blobs) ? folderBytes(blobs) : 0, 0);
  });
  // What the watch said of each scene, for the run's log.
  console.log(copy.output().split("\n").filter((l) => /escena|proceso/.test(l)).join("\n"));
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
