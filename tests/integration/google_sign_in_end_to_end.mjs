// The Google sign-in and the first turn on the real program under Xvfb: a
// push-to-talk without a session shows the login card; a click on "Continuar
// con Google" sends the browser (the fake one, first on PATH) to the fake
// Google and back to the program's listener; the relay (the fake, in
// exchange mode) trades the code for a session; the next push-to-talk is
// transcribed, answered and spoken with that session. The microphone is a
// private PulseAudio daemon's sine source.
//
//   node google_sign_in_end_to_end.mjs <tarvin> <relay base> <auth base> <client id>

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { start_fake_google, s256 } from '../fakes/google/fake_google.mjs';
import { start_fake_relay } from '../fakes/relay/fake_relay.mjs';
import {
  attachOverlay, closeTour, delay, freePort, launch, onboardingPage, programEnvironment, privateDisplay, tapChecks,
  temporaryHome, waitFor, xdotool,
} from './shell_desktop.mjs';

const [program, relayBase, authBase, clientId] = process.argv.slice(2);
if (!clientId) {
  console.error('usage: node google_sign_in_end_to_end.mjs <tarvin> <relay base> <auth base> <client id>');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const browserFolder = path.join(here, '../fakes/browser');

const display = privateDisplay();
const home = temporaryHome();
// Turns go through the relay's transcription here, not the realtime voice.
fs.mkdirSync(path.join(home.env.XDG_CONFIG_HOME, 'com.tarvin.app'), { recursive: true });
fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'com.tarvin.app', 'ajustes.json'), '{"realtimeVoice": false}');
const browserLog = path.join(home.root, 'browser.log');
const browserSettings = path.join(home.root, 'browser.json');
const checks = tapChecks();
const { check } = checks;
let copy = null;
let pulse = null;
let relay = null;
let google = null;


// A PulseAudio daemon of this test's own: a 440 Hz sine as the default
// source, a null sink for the spoken answers.
async function startPulse() {
  const env = { ...process.env, ...home.env };
  const server = `unix:${home.env.XDG_RUNTIME_DIR}/pulse/native`;
  const daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
    '--use-pid-file=no', '--realtime=no', '--high-priority=no', `--log-target=file:${home.root}/pulse.log`,
    '-L', 'module-native-protocol-unix', '-L', 'module-null-sink sink_name=velko_silence',
    '-L', 'module-sine-source source_name=velko_tone rate=48000 frequency=440'], { env, stdio: 'ignore' });
  const pactl = (...args) => spawnSync('pactl', args, { env: { ...env, PULSE_SERVER: server }, encoding: 'utf8' });
  await waitFor('the PulseAudio daemon', () => pactl('info').status === 0);
  pactl('set-default-source', 'velko_tone');
  pactl('set-default-sink', 'velko_silence');
  return { daemon, server };
}

const holdPushToTalk = () =>
  xdotool(display, 'keydown', 'Control_L', 'keydown', 'Alt_L', 'sleep', '0.6', 'keyup', 'Alt_L', 'keyup', 'Control_L');
const requests = (where) => relay.requests(where);
const browserVisits = () =>
  fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse) : [];

try {
  relay = await start_fake_relay({ port: Number(new URL(relayBase).port) });
  google = await start_fake_google({ port: Number(new URL(authBase).port) });
  relay.script('/auth/google', { exchange: { token_url: google.token_url, client_id: clientId } });
  relay.script('/transcribe', { json: { text: '¿me escuchás?' } });
  relay.script('/chat', { sse: [{ delta: 'Sí, ' }, { delta: 'te escucho perfecto.' }] });
  pulse = await startPulse();

  const port = await freePort();
  const env = {
    ...programEnvironment(display, home, port),
    PULSE_SERVER: pulse.server,
    PATH: `${browserFolder}:${process.env.PATH}`,
    FAKE_BROWSER_LOG: browserLog,
    FAKE_BROWSER_SETTINGS: browserSettings,
  };
  copy = launch(program, [], env);
  const page = await attachOverlay(port);
  // The card's state: null when there is none, else whether it shows (the
  // engine predates the visibility query playwright would use).
  const card = () => page.evaluate(() => {
    const found = document.querySelector('.login-card');
    if (!found) return null;
    const r = found.getBoundingClientRect();
    return { shown: getComputedStyle(found).display !== 'none' && r.width > 0 && r.height > 0 };
  });

  await check('a push-to-talk without a session shows the login card', async () => {
    // Without a session the overlay opens the onboarding window in the
    // middle of the screen, where the card will be, and the tour keeps
    // push-to-talk for itself while it runs: close it, so that the press
    // and the click reach the overlay.
    await closeTour(await onboardingPage(page));
    // The tour's last word may still be on its way to the overlay; a press
    // without a session only ever shows the card, so press until it does.
    await waitFor('the login card', async () => {
      if ((await card())?.shown) return true;
      holdPushToTalk();
      await delay(1500);
      return (await card())?.shown;
    }, 30000);
    assert.equal(await page.$eval('.login-card button.yes', (b) => b.textContent), 'Continuar con Google');
    assert.equal(requests('/transcribe').length, 0, 'nothing goes to the relay without a session');
  });

  await check('a click on "Continuar con Google" signs in through the browser and the relay', async () => {
    const box = await page.$eval('.login-card button.yes', (b) => {
      const r = b.getBoundingClientRect();
      return { x: (window.screenX + r.x + r.width / 2) * devicePixelRatio, y: (window.screenY + r.y + r.height / 2) * devicePixelRatio };
    });
    xdotool(display, 'mousemove', String(Math.round(box.x)), String(Math.round(box.y)));
    // The overlay lets clicks through until the cursor report reaches the
    // page and it takes the card's area back; a click that went through
    // changes nothing, so click until the card reacts.
    await waitFor('the card to take the click', async () => {
      if (!(await card())?.shown) return true;
      xdotool(display, 'click', '1');
      await delay(300);
      return false;
    });
    await waitFor('the card to go', async () => (await card()) === null, 30000);

    const [visit] = browserVisits();
    assert.ok(visit, 'the browser was opened');
    // Another user reads every command line: the address, which carries
    // the state, reached the browser through a one-time page of the
    // program's listener, which keeps nothing of it anywhere.
    assert.match(visit.opened, /^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(visit.exposed, []);
    assert.equal(visit.error, null);
    assert.equal(visit.forward.status, 303);
    assert.equal(visit.forward.headers['cache-control'], 'no-store, no-cache, max-age=0');
    assert.equal(visit.forward.headers['referrer-policy'], 'no-referrer');
    const asked = new URL(visit.address);
    assert.equal(asked.origin + asked.pathname, `${authBase}/o/oauth2/v2/auth`);
    assert.equal(asked.searchParams.get('client_id'), clientId);
    assert.equal(asked.searchParams.get('code_challenge_method'), 'S256');
    const challenge = asked.searchParams.get('code_challenge');
    assert.match(challenge, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(visit.status, 200);
    assert.equal(visit.bytes, 429);
    assert.match(visit.body, /¡Listo!/);

    const [sent] = requests('/auth/google');
    assert.deepEqual(Object.keys(sent.body), ['code', 'verifier', 'redirectUri']);
    assert.equal(s256(sent.body.verifier), challenge);
    assert.equal(sent.body.redirectUri, asked.searchParams.get('redirect_uri'));
    assert.deepEqual(google.exchanges.map((e) => e.ok), [true]);
    // The token is kept by the core, never in the pages' storage.
    const token = await page.evaluate(() => window.__VELKO__.invoke('get_session_token', {}));
    assert.equal(token, 'sesion-' + google.exchanges[0].access_token);
    assert.equal(await page.evaluate(() => localStorage.getItem('sesion')), null);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('usuario'))).name, 'Ana Prueba');
  });

  await check('the next push-to-talk is transcribed, answered and spoken with the session', async () => {
    const token = await page.evaluate(() => window.__VELKO__.invoke('get_session_token', {}));
    await waitFor('the overlay at rest', () => page.evaluate(() => document.querySelector('#buddy').dataset.state === 'idle'));
    holdPushToTalk();
    await waitFor('the answer spoken', () => requests('/tts').length > 0, 30000);
    const [heard] = requests('/transcribe');
    assert.equal(heard.headers.authorization, `Bearer ${token}`);
    const audio = heard.parts.find((part) => part.name === 'audio');
    assert.equal(audio.filename, 'voz.wav');
    assert.ok(audio.size > 44, 'the recording holds audio');
    const [chat] = requests('/chat');
    assert.equal(chat.headers.authorization, `Bearer ${token}`);
    assert.match(JSON.stringify(chat.body), /¿me escuchás\?/);
    const spoken = requests('/tts').map((r) => r.body.text).join(' ');
    assert.match(spoken, /te escucho perfecto/);
    assert.equal(requests('/tts')[0].headers.authorization, `Bearer ${token}`);
  });

  // A sign-in asked for in the page, the browser on the desktop described
  // by `desktop`: the command's answer, or its error, and the visit.
  const signInOn = async (desktop) => {
    fs.writeFileSync(browserSettings, JSON.stringify(desktop));
    const before = browserVisits().length;
    const asked = page.evaluate((id) => window.__VELKO__.invoke('google_sign_in', { clientId: id })
      .then((grant) => ({ grant }), (error) => ({ error: String(error?.message ?? error) })), clientId);
    const outcome = await Promise.race([asked, delay(30000).then(() => ({ error: 'no answer in 30 s' }))]);
    await waitFor('the browser to finish', () => browserVisits().length > before, 10000).catch(() => {});
    return { ...outcome, visit: browserVisits()[before] };
  };
  const signedIn = ({ grant, error, visit }) => {
    assert.equal(error, undefined, JSON.stringify(visit));
    const record = typeof grant === 'string' ? JSON.parse(grant) : grant;
    assert.equal(visit.error, null);
    assert.match(visit.body, /¡Listo!/);
    assert.equal(record.code, new URL(visit.redirect).searchParams.get('code'));
  };

  await check('a browser confined like a snap signs in', async () => {
    const run = await signInOn({ confined: 'snap' });
    signedIn(run);
    assert.equal(run.visit.opener, 'browser');
  });

  await check('with text/html opening in an editor a browser still signs in', async () => {
    const run = await signInOn({ html_opener: 'editor' });
    signedIn(run);
    assert.equal(run.visit.opener, 'browser');
  });

  await check('a second request for the forwarding page ends the sign-in', async () => {
    const run = await signInOn({ again: true });
    assert.match(run.error ?? '', /se pidió dos veces/);
    assert.equal(run.visit.again.status, 200);
    assert.match(run.visit.again.body, /No se pudo iniciar sesión/);
    // The address reached by whoever came first leads nowhere any more.
    assert.notEqual(run.visit.error, null);
    assert.equal(run.visit.body, null);
  });

  await check('another user who asks for the forwarding page first is closed unanswered and the browser signs in', async () => {
    // Only root can run a program as another user here.
    if (process.getuid() !== 0) {
      console.log('# SKIP another user: running as one needs root');
      return;
    }
    const run = await signInOn({ rival: 65534 });
    signedIn(run);
    assert.equal(run.visit.rival.status, undefined, JSON.stringify(run.visit.rival));
    assert.equal(run.visit.rival.comeback, undefined);
    assert.match(run.visit.rival.error, /SOCKET|closed|reset/i);
    assert.equal(run.visit.forward.status, 303);
  });

  page.evaluate(() => { window.__VELKO__.invoke('quit_app', {}); }).catch(() => {});
  const code = await Promise.race([copy.exited, delay(20000).then(() => 'still running')]);
  await page.__browser.close().catch(() => {});
  await check('quit_app ends the program with 0', async () => assert.equal(code, 0));
} catch (e) {
  checks.fail(e);
} finally {
  if (copy && copy.child.exitCode === null) copy.child.kill('SIGKILL');
  if (pulse) pulse.daemon.kill('SIGTERM');
  await relay?.close();
  await google?.close();
  if (checks.failed && copy) console.log(`--- program output ---\n${copy.output().slice(-4000)}`);
  home.remove();
}
process.exit(checks.failed ? 1 : 0);
