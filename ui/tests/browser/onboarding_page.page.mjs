// The welcome tour: where it starts, sign-in of a returning user, the colour,
// the microphone, the conversation's fallback, driving the mouse and the
// audio left running while it waits.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { open_page, start_pages_suite, until } from "./pages_support.mjs";

const WINDOWS_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";
const LINUX_AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

let suite;
before(async () => {
  suite = await start_pages_suite();
});
after(async () => suite?.close());

async function open_tour(options = {}) {
  const tour = await open_page(suite, "onboarding", {
    viewport: { width: 600, height: 640 },
    ...options,
    scripts: { save_settings: "({ settings }) => settings", ...(options.scripts ?? {}) },
  });
  await until(async () => (await tour.page.locator(".step h1").count()) > 0, "the first step");
  return tour;
}

const title = (tour) => tour.text(".step h1");
const hidden = (tour, selector) => tour.page.evaluate((s) => document.querySelector(s).hidden, selector);
const emitted = async (tour, event) =>
  (await tour.calls()).filter((c) => c.name === "event|emit" && c.args.event === event).map((c) => c.args.payload);

test("signed in, the tour starts at the colour with no way back; a colour saves and advances after 700 ms", async () => {
  const tour = await open_tour();
  assert.equal(await title(tour), "Elegí un color");
  assert.equal(await hidden(tour, ".back"), true);
  assert.equal(await hidden(tour, ".next"), true);
  assert.deepEqual((await emitted(tour, "onboarding-active")).slice(0, 1), [true]);
  await tour.page.locator('.swatch[data-colour="#10b981"]').click();
  await until(async () => (await tour.count("save_settings")) === 1, "the save");
  const save = (await tour.calls()).find((c) => c.name === "save_settings");
  assert.equal(save.args.settings.cursorColor, "#10b981");
  assert.equal(save.args.settings.pushToTalk, "ctrl+alt");
  await until(async () => (await emitted(tour, "cursor-toast")).length === 1, "the toast");
  assert.deepEqual(await emitted(tour, "cursor-toast"), [{ text: "¡acá estoy! ٩(◕‿◕)۶" }]);
  await tour.page.clock.runFor(699);
  assert.equal(await title(tour), "Elegí un color");
  await tour.page.clock.runFor(1);
  await until(async () => (await title(tour)) === "Primero, ¿te escucho?", "the microphone step");
  const accent = await tour.page.evaluate(() => document.documentElement.style.getPropertyValue("--accent"));
  assert.equal(accent, "#10b981");
  assert.equal(await hidden(tour, ".back"), false);
  assert.deepEqual(tour.errors, []);
  await tour.close();
});

test("a returning user signs in and the tour closes", async () => {
  const tour = await open_tour({
    signed_in: false,
    preset: { google_sign_in: { code: "c", verifier: "v", redirectUri: "http://127.0.0.1:1/" } },
    relay: {
      "/auth/google": { body: { token: "tok-nuevo", user: { name: "Ana Prueba", email: "a@x.com" } } },
      "/me": { body: { onboarded: true } },
    },
  });
  assert.equal(await title(tour), "Bienvenido a Velko.");
  await tour.page.getByRole("button", { name: "Continuar con Google" }).click();
  await until(async () => (await tour.count("window|close")) === 1, "the tour closed");
  assert.deepEqual(
    (await tour.calls()).find((c) => c.name === "set_session_token").args,
    { token: "tok-nuevo" },
  );
  assert.equal(await tour.page.evaluate(() => localStorage.getItem("sesion")), null);
  assert.ok((await tour.names()).includes("event|emit"));
  assert.equal((await emitted(tour, "signed-in-returning")).length, 1);
  assert.equal((await emitted(tour, "onboarding-active")).at(-1), false);
  await tour.close();
});

test("a new user who signs in goes on to the colour, never back into sign-in", async () => {
  const tour = await open_tour({
    signed_in: false,
    preset: { google_sign_in: { code: "c", verifier: "v", redirectUri: "http://127.0.0.1:1/" } },
    relay: {
      "/auth/google": { body: { token: "tok-nuevo", user: { name: "Ana Prueba", email: "a@x.com" } } },
      "/me": { body: { onboarded: false } },
    },
  });
  const dots = () => tour.page.$$eval(".dot", (all) => all.map((dot) => dot.className.replace("dot ", "")));
  const later = (n) => Array.from({ length: n }, () => "later");
  assert.deepEqual(await dots(), ["current", ...later(9)]);
  await tour.page.getByRole("button", { name: "Continuar con Google" }).click();
  await until(async () => (await title(tour)) === "Elegí un color", "the colour step");
  assert.equal(await hidden(tour, ".back"), true);
  // The sign-in stays a step done: the progress moves on, never back.
  assert.deepEqual(await dots(), ["done", "current", ...later(8)]);
  await tour.close();
});

test("the microphone: a level over 600 ms passes; silence gives the 12 s hint", async () => {
  const tour = await open_tour({ preset: { recording_level: 0.05 } });
  await tour.page.getByRole("button", { name: "Continuar" }).click().catch(() => {});
  await tour.page.locator('.swatch[data-colour="#1f6fe0"]').click();
  await tour.page.clock.runFor(700);
  await until(async () => (await title(tour)) === "Primero, ¿te escucho?", "the microphone step");
  await until(async () => (await tour.count("start_recording")) === 1, "the recording");
  // Nine samples of 70 ms pass 600 ms of hearing.
  for (let i = 0; i < 40 && (await tour.text(".status")) !== "¡Te escucho perfecto!"; i++) {
    await tour.page.clock.runFor(70);
  }
  assert.equal(await tour.text(".status"), "¡Te escucho perfecto!");
  assert.ok((await tour.count("recording_level")) >= 9);
  assert.equal(await tour.page.locator(".next").isDisabled(), false);
  await tour.close();

  // The hint names where the system keeps its microphone.
  const hints = [
    [WINDOWS_AGENT, "¿No se mueve? Revisá el micrófono. En Mac: Ajustes → Privacidad → Micrófono."],
    [LINUX_AGENT, "¿No se mueve? Revisá el micrófono en la configuración de sonido de tu escritorio."],
  ];
  for (const [agent, hint] of hints) {
    const context = await suite.browser.newContext({ viewport: { width: 600, height: 640 }, userAgent: agent });
    const quiet = await open_tour({ preset: { recording_level: 0 }, context });
    await quiet.page.locator('.swatch[data-colour="#1f6fe0"]').click();
    await quiet.page.clock.runFor(700);
    await until(async () => (await quiet.count("start_recording")) === 1, "the recording");
    for (let ms = 0; ms < 12100; ms += 70) await quiet.page.clock.runFor(70);
    await until(async () => (await quiet.text(".status")) !== "", "the hint");
    assert.equal(await quiet.text(".status"), hint);
    assert.equal(await quiet.page.locator(".next").isDisabled(), true);
    await quiet.close();
    await context.close();
  }
});

async function go_to(tour, name) {
  for (let i = 0; i < 12 && (await tour.page.evaluate(() => document.querySelector(".step").dataset.step)) !== name; i++) {
    const skip = tour.page.locator(".skip");
    if (!(await skip.isHidden())) await skip.click();
    else {
      await tour.page.locator('.swatch[data-colour="#1f6fe0"]').click();
      await tour.page.clock.runFor(700);
    }
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
  assert.equal(await tour.page.evaluate(() => document.querySelector(".step").dataset.step), name);
  // The step has faded in: its fields are where they stay.
  await tour.page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
}

test('a failing /onboarding/chat answers "Contame un poco más." and the talk goes on', async () => {
  const tour = await open_tour({ relay: { "/onboarding/chat": { status: 500, body: {} } } });
  await go_to(tour, "charla");
  await until(async () => (await tour.page.locator(".bubble.assistant").count()) === 1, "the first line");
  assert.equal(await tour.text(".bubble.assistant"), "Contame un poco más.");
  await until(async () => (await tour.page.locator(".say").isDisabled()) === false, "the field");
  await tour.page.locator(".say").fill("me gusta el fútbol");
  await tour.page.locator(".say").press("Enter");
  await until(async () => (await tour.page.locator(".bubble.assistant").count()) === 2, "the second line");
  assert.deepEqual(await tour.page.locator(".bubble.user").allTextContents(), ["me gusta el fútbol"]);
  const chats = tour.requests.filter((r) => r.path === "/onboarding/chat");
  assert.deepEqual(chats.at(-1).body.history.slice(0, 2), [
    { role: "assistant", text: "Contame un poco más." },
    { role: "user", text: "me gusta el fútbol" },
  ]);
  assert.equal(await tour.page.locator(".next").isDisabled(), true);
  await tour.close();
});

test("driving: click points at scale 1.5, and a cursor moved away stops the drive", async () => {
  const tour = await open_tour({
    preset: {
      "window|inner_position": { x: 100, y: 200 },
      "window|scale_factor": 1.5,
      stop_recording: "UklGRg==",
    },
    scripts: { "window|cursor_position": "() => globalThis.__cursor ?? { x: 0, y: 0 }" },
    relay: { "/transcribe": { body: { text: "armá una lista" } } },
  });
  await tour.page.evaluate(() => {
    // The page has the focus in a real window.
    document.hasFocus = () => true;
  });
  await go_to(tour, "manejar");
  // The cursor stays where the last click put it.
  await tour.script("mouse_click", "(args) => { globalThis.__cursor = { x: args.x, y: args.y }; return null; }");
  await tour.deliver("ptt-pressed");
  await until(async () => (await tour.count("start_recording")) >= 1, "recording");
  await tour.deliver("ptt-released");
  await until(async () => (await tour.text(".status")) === "manejando…", "driving");
  for (let i = 0; i < 60 && (await tour.count("type_text")) < 3; i++) await tour.page.clock.runFor(100);
  const calls = await tour.calls();
  const clicks = calls.filter((c) => c.name === "mouse_click").map((c) => c.args);
  const expected = await tour.page.evaluate(() =>
    [...document.querySelectorAll(".item")].map((field) => {
      const r = field.getBoundingClientRect();
      return { x: Math.round(100 + (r.left + 20) * 1.5), y: Math.round(200 + (r.top + r.height / 2) * 1.5) };
    }),
  );
  assert.deepEqual(
    clicks.slice(0, 3).map(({ x, y }) => ({ x, y })),
    expected,
  );
  assert.deepEqual(clicks[0], { ...expected[0], button: "left", double: false });
  assert.deepEqual(
    calls.filter((c) => c.name === "type_text").map((c) => c.args.text),
    ["Mostrarle en qué estoy trabajando", "Preguntarle cuando me trabe", "Dejarlo hacer los clics"],
  );
  assert.deepEqual(await emitted(tour, "driving"), [true]);
  await tour.close();

  const moved = await open_tour({
    preset: { "window|inner_position": { x: 0, y: 0 }, "window|scale_factor": 1, stop_recording: "UklGRg==" },
    scripts: { "window|cursor_position": "() => ({ x: 5000, y: 5000 })" },
    relay: { "/transcribe": { body: { text: "dale" } } },
  });
  await moved.page.evaluate(() => {
    document.hasFocus = () => true;
  });
  await go_to(moved, "manejar");
  await moved.deliver("ptt-pressed");
  await until(async () => (await moved.count("start_recording")) >= 1, "recording");
  await moved.deliver("ptt-released");
  await until(async () => (await moved.text(".status")) === "manejando…", "driving");
  for (let i = 0; i < 40 && (await emitted(moved, "driving")).length < 2; i++) await moved.page.clock.runFor(100);
  assert.deepEqual(await emitted(moved, "driving"), [true, false]);
  assert.equal(await moved.count("mouse_click"), 1);
  assert.equal(await moved.count("type_text"), 0);
  assert.equal(await moved.page.locator(".next").isDisabled(), true);
  await moved.close();
});

// Every audio context the page makes, with the options it was made with.
function record_audio_contexts() {
  const Real = window.AudioContext;
  window.__audio_contexts = [];
  window.AudioContext = class extends Real {
    constructor(options) {
      super(options);
      window.__audio_contexts.push({ options: options ?? {}, context: this });
    }
  };
}

test("waiting on the person, only the music's audio runs, in large buffers", async () => {
  const cases = [
    { music: "on", storage: {}, running: [{ latencyHint: "playback" }] },
    { music: "muted", storage: { "musica-apagada": "1" }, running: [] },
  ];
  for (const { music, storage, running } of cases) {
    const context = await suite.browser.newContext({ viewport: { width: 600, height: 640 } });
    await context.addInitScript(record_audio_contexts);
    const tour = await open_tour({ context, signed_in: false, storage });
    assert.equal(await title(tour), "Bienvenido a Velko.");
    // The step's chime has rung; half a minute later the tour still waits.
    await tour.page.clock.runFor(31000);
    const audio = () =>
      tour.page.evaluate(() =>
        window.__audio_contexts.filter((made) => made.context.state === "running").map((made) => made.options),
      );
    await until(async () => (await audio()).length === running.length, `the running contexts with the music ${music}`);
    assert.deepEqual(await audio(), running, `music ${music}`);
    await tour.close();
    await context.close();
  }
});
