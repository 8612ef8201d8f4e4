// A whole push-to-talk turn of the real program on Xvfb, with a private
// PulseAudio daemon (a 440 Hz sine as the microphone, a null sink as the
// speakers), the fake relay on 47801 and the fake realtime API on 47803 (the
// test build's addresses) and an X window under the overlay standing in for
// the program the person works in: the question is heard, the model's click
// reaches that window, the answer is spoken and pointed at. Then the same
// with the realtime voice.
//
//   node ptt_turn_end_to_end.mjs <path of tarvin> <path of x_input_target>

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  privateDisplay, processTree, pulseSetup, quitProgram, skipWithout, startPulseDaemon, startWithSound, tapChecks,
  temporaryHome, waitFor, xdotool,
} from './shell_desktop.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';
import { measure_pcm, reading_answer, start_fake_realtime, tool_call } from '../fakes/realtime/fake_realtime.mjs';

const [program, inputTarget] = process.argv.slice(2);
if (!program || !inputTarget) {
  console.error('usage: node ptt_turn_end_to_end.mjs <tarvin> <x_input_target>');
  process.exit(2);
}
skipWithout(['pulseaudio', 'pactl', 'xdotool']);

const display = privateDisplay();
const home = temporaryHome();
const running = [];
const children = [];
const checks = tapChecks();
const { check } = checks;
let relay;
let realtime;


// ---- the private sound server ----

const pulse = pulseSetup(home);
const pulseDir = pulse.dir;
const pulseEnv = pulse.env;

function pactl(...args) {
  const done = spawnSync('pactl', args, { env: pulseEnv, encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`pactl ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
}

// The microphone: a 440 Hz sine of amplitude 0.5 (RMS 0.3536) written in
// real time, 10 ms at a time, into a pipe source, as a sound card delivers
// it (the server's own sine source hands out seconds at once).
const MIC_RATE = 48000;
let micTimer = null;

function startMicrophone(fifo) {
  // Non-blocking, in pieces the pipe takes whole: while nobody records the
  // server stops reading and the pipe fills, and then the sound is lost, as
  // a sound card's would be, rather than piling up.
  const fd = fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
  const piece = 480; // 10 ms
  const began = performance.now();
  let written = 0;
  micTimer = setInterval(() => {
    const due = Math.floor(((performance.now() - began) / 1000) * MIC_RATE);
    while (due - written >= piece) {
      const block = Buffer.alloc(piece * 2);
      for (let i = 0; i < piece; i++, written++) {
        block.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * written) / MIC_RATE) * 0.5 * 32767), i * 2);
      }
      try {
        fs.writeSync(fd, block);
      } catch (error) {
        if (error.code !== 'EAGAIN') throw error;
      }
    }
  }, 10);
}

async function startPulse() {
  const fifo = path.join(pulseDir, 'microphone'); // the server makes it
  await startPulseDaemon(pulse, ['module-null-sink sink_name=velko_speakers',
    `module-pipe-source source_name=velko_tone file=${fifo} format=s16le rate=${MIC_RATE} channels=1`], children);
  startMicrophone(fifo);
  pactl('set-default-source', 'velko_tone');
  pactl('set-default-sink', 'velko_speakers');
}

// Sink inputs whose process belongs to the program.
function programSinkInputs(pid) {
  const tree = new Set(processTree(pid).map(String));
  return pactl('list', 'sink-inputs').split(/\n(?=Sink Input #)/)
    .filter((block) => {
      const owner = /application\.process\.id = "(\d+)"/.exec(block);
      return owner && tree.has(owner[1]);
    });
}

// ---- the window under the overlay ----

function startInputTarget() {
  const target = spawn(inputTarget, ['600', '400', '400', '300'], { env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(target);
  const lines = [];
  let buffer = '';
  target.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) lines.push(JSON.parse(buffer.slice(0, end)));
  });
  return { lines, presses: () => lines.filter((line) => line.type === 'ButtonPress') };
}

// ---- WAV bytes ----

function wavFacts(bytes) {
  const fields = { format: bytes.readUInt16LE(20), channels: bytes.readUInt16LE(22), rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34) };
  const data = bytes.indexOf('data', 36, 'ascii');
  return { ...fields, ...measure_pcm(bytes.subarray(data + 8).toString('base64'), fields.rate) };
}

// ---- the program ----

const start = () => startWithSound(program, display, home, pulse, running);
const quit = quitProgram;

// Held by a child that runs on its own, so that the fakes in this process
// answer the program meanwhile.
function holdPushToTalk() {
  const hold = spawn('xdotool', ['keydown', 'Control_L', 'keydown', 'Alt_L', 'sleep', '1.5', 'keyup', 'Alt_L',
    'keyup', 'Control_L'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  return new Promise((resolve, reject) => hold.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${code}`)))));
}

const buddyAndPin = (page) => page.evaluate(() => ({
  transform: document.querySelector('#buddy').style.transform,
  pins: [...document.querySelectorAll('.pin-label')].map((pin) => pin.textContent),
}));

async function saveSettings(page, change) {
  await page.evaluate(async (changes) => {
    const settings = await window.__VELKO__.invoke('get_settings', {});
    await window.__VELKO__.invoke('save_settings', { settings: { ...settings, ...changes } });
  }, change);
}

try {
  await startPulse();
  relay = await start_fake_relay({ port: 47801 });
  realtime = await start_fake_realtime({ port: 47803 });
  const target = startInputTarget();
  await waitFor('the input target', () => target.lines.some((line) => line.type === 'ready'));

  // Signed in: the session given to the core, then a restart.
  const first = await start();
  await first.page.evaluate(async () => {
    await window.__VELKO__.invoke('set_session_token', { token: 'token-de-prueba' });
    localStorage.setItem('usuario', JSON.stringify({ name: 'Ana Prueba', email: 'ana@example.com' }));
  });
  await saveSettings(first.page, { realtimeVoice: false });
  assert.equal(await quit(first), 0);
  const copy = await start();
  const { page } = copy;
  await waitFor('the page start', () => relay.requests('/chat/history').length > 0, 20000);

  relay.reset();
  relay.script('/transcribe', { json: { text: 'hacé clic en el botón' } });
  relay.script('/chat', [
    { sse: [{ delta: 'Dale, hago clic. ' }, { delta: '[CLICK:540,360]' }] },
    { sse: [{ delta: 'Listo, ahí está el botón. ' }, { delta: '[POINT:540,360:el botón]' }] },
  ]);
  relay.script('/tts', { wav: { seconds: 2.5, rate: 24000 } });
  xdotool(display, 'mousemove', '100', '100');
  await holdPushToTalk();

  await check('the press warms the relay and the recording reaches /transcribe as the sine', async () => {
    await waitFor('/transcribe', () => relay.requests('/transcribe').length === 1, 20000);
    assert.equal(relay.requests('/ping')[0]?.method, 'HEAD');
    const [audio] = relay.requests('/transcribe')[0].parts;
    assert.equal(audio.name, 'audio');
    assert.equal(audio.filename, 'voz.wav');
    const wav = wavFacts(audio.bytes);
    assert.deepEqual([wav.format, wav.channels, wav.rate, wav.bits], [1, 1, 16000, 16]);
    assert.ok(wav.rms >= 0.34 && wav.rms <= 0.37, `RMS ${wav.rms}`);
    assert.ok(wav.crossings_per_s >= 860 && wav.crossings_per_s <= 900, `crossings ${wav.crossings_per_s}/s`);
  });

  await check('the model sees the screen and its click reaches the window under the overlay', async () => {
    await waitFor('the first /chat', () => relay.requests('/chat').length >= 1, 20000);
    const [image] = relay.requests('/chat')[0].body.images;
    assert.deepEqual([image.width, image.height], [1280, 720]);
    const press = await waitFor('the click', () => target.presses()[0], 20000);
    assert.deepEqual(press, { type: 'ButtonPress', button: 1, x: 210, y: 140, x_root: 810, y_root: 540 });
  });

  await check('the results go back with a new capture, and the answer is pointed at', async () => {
    await waitFor('the second /chat', () => relay.requests('/chat').length >= 2, 20000);
    const second = relay.requests('/chat')[1].body;
    assert.equal(second.transcript, '(resultado de tus acciones)\nhice clic en 540,360');
    assert.equal(second.images.length, 1);
    await waitFor('the buddy at the button with its pin', async () => {
      const seen = await buddyAndPin(page);
      return seen.transform === 'translate(810px, 540px)' && seen.pins.includes('el botón');
    }, 20000);
  });

  await check('both answers are spoken through the program\'s own sound stream', async () => {
    await waitFor('a sink input of the program', () => programSinkInputs(copy.child.pid).length > 0, 20000);
    await waitFor('two /tts', () => relay.requests('/tts').length === 2, 20000);
    assert.deepEqual(relay.requests('/tts').map((r) => r.body.text), ['Dale, hago clic.', 'Listo, ahí está el botón.']);
  });

  await waitFor('the end of the turn', async () => (await page.evaluate(() =>
    document.querySelector('#buddy').dataset.state)) === 'idle' && relay.requests('/tts').length === 2, 30000);

  // ---- the realtime voice ----
  relay.reset();
  realtime.reset();
  realtime.heard('hacé clic en el botón');
  realtime.script('response', [tool_call('mirar_pantalla', { pedido: 'hacer clic en el botón' })]);
  realtime.script('reading', [reading_answer(2500)]);
  relay.script('/chat', [
    { sse: [{ delta: 'Dale, hago clic. [CLICK:540,360]' }] },
    { sse: [{ delta: 'Listo, ya está.' }] },
  ]);
  await saveSettings(page, { realtimeVoice: true });
  const pressesBefore = target.presses().length;
  xdotool(display, 'mousemove', '100', '100');
  await holdPushToTalk();

  await check('realtime: the sine streams at 24 kHz over a socket with both subprotocols, then the commit', async () => {
    await waitFor('the commit', () => realtime.messages().some((m) => m.type === 'input_audio_buffer.commit'), 20000);
    const [connection] = realtime.connections;
    assert.deepEqual(connection.protocols, ['realtime', `openai-insecure-api-key.${realtime.key}`]);
    // About 1.5 s at 24 kHz, streamed in chunks of about 80 ms (3840 bytes);
    // a busy machine may hold the page back and send what piled up in one
    // larger chunk, so the check is on the audio, not on the chunking. The
    // short chunks say too little about the tone.
    const appends = realtime.messages().filter((m) => m.type === 'input_audio_buffer.append');
    const seconds = appends.reduce((sum, m) => sum + m.bytes, 0) / 48000;
    assert.ok(seconds >= 1 && seconds <= 2.5, `${seconds} s of audio in ${appends.length} appends`);
    assert.ok(appends.length >= 2, `the audio is streamed, not sent whole: ${appends.map((m) => m.bytes)}`);
    const long = appends.filter((m) => m.bytes >= 2400);
    const longSeconds = long.reduce((sum, m) => sum + m.bytes, 0) / 48000;
    assert.ok(longSeconds >= 0.75, `${longSeconds} s in appends of 50 ms or more: ${appends.map((m) => m.bytes)}`);
    for (const append of long) {
      assert.ok(append.rms >= 0.34 && append.rms <= 0.37, `RMS ${append.rms}`);
      assert.ok(append.crossings_per_s >= 840 && append.crossings_per_s <= 920, `${append.crossings_per_s}/s`);
    }
    assert.deepEqual(relay.requests('/realtime/session').map((r) => r.body.speed), [1.25]);
    assert.equal(relay.requests('/transcribe').length, 0);
  });

  await check('realtime: the screen tool asks /chat, whose click reaches the window', async () => {
    await waitFor('/chat', () => relay.requests('/chat').length >= 1, 20000);
    assert.equal(relay.requests('/chat')[0].body.viaRealtime, true);
    assert.equal(relay.requests('/chat')[0].body.transcript, 'hacé clic en el botón\n(contexto de la charla: hacer clic en el botón)');
    await waitFor('the click', () => target.presses().length > pressesBefore, 20000);
    assert.deepEqual(target.presses().at(-1).button, 1);
  });

  await check('realtime: the tool\'s answer is read verbatim through the program\'s sound stream', async () => {
    const output = await waitFor('the tool output', () =>
      realtime.messages().find((m) => m.item?.type === 'function_call_output'), 20000);
    assert.equal(output.item.output, 'Dale, hago clic.');
    await waitFor('the reading', () => realtime.messages().some((m) => m.response?.metadata), 20000);
    await waitFor('a sink input of the program', () => programSinkInputs(copy.child.pid).length > 0, 20000);
    const log = await waitFor('/realtime/log', () => relay.requests('/realtime/log')[0], 30000);
    assert.deepEqual(Object.keys(log.body), ['heard', 'said', 'usage']);
    assert.equal(log.body.heard, 'hacé clic en el botón');
    assert.equal(relay.requests('/tts').length, 0);
  });

  await check('no uncaught error in the page', async () => {
    assert.deepEqual(copy.errors, []);
  });

  assert.equal(await quit(copy), 0);
} catch (e) {
  checks.fail(e);
} finally {
  for (const copy of running) if (copy.child.exitCode === null) copy.child.kill('SIGKILL');
  if (micTimer) clearInterval(micTimer);
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await relay?.close();
  await realtime?.close();
  if (checks.failed) {
    for (const copy of running) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
    try {
      console.log(`--- pulseaudio ---\n${fs.readFileSync(path.join(pulseDir, 'log'), 'utf8').slice(-2000)}`);
    } catch { /* no log */ }
  }
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
