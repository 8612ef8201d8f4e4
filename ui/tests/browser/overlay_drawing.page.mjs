// What the built overlay page draws and paints: the highlighter marks, the
// lasso and its area, the gesture painted into a capture, the ring card of
// the clock, and the realtime voice's audio scheduled back to back.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive, open_overlay, screen_capture, start_suite, START_TIME } from "./overlay_page.mjs";
import { image_pixels } from "./support.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

// The press and the release of push-to-talk, without waiting for the turn.
async function press_and_release(overlay, between = async () => {}) {
  await overlay.deliver("ptt-pressed");
  await drive(overlay.page, async () => (await overlay.state()) === "listening", "listening");
  await between();
  await overlay.deliver("ptt-released");
}

// A JPEG made in the page: a filled canvas, optionally with shapes drawn on it.
function page_jpeg(overlay, width, height, fill) {
  return overlay.page.evaluate(
    ([w, h, color]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d");
      context.fillStyle = color;
      context.fillRect(0, 0, w, h);
      return canvas.toDataURL("image/jpeg", 0.95).split(",")[1];
    },
    [width, height, fill],
  );
}

// RGB of pixels of a base64 JPEG, decoded in the page.
async function pixels(overlay, data, points) {
  const { width, data: rgba } = await image_pixels(overlay.page, "data:image/jpeg;base64," + data);
  return points.map(([x, y]) => [...rgba.slice((y * width + x) * 4, (y * width + x) * 4 + 3)]);
}

const near = (actual, expected, what) =>
  assert.ok(
    actual.every((value, i) => Math.abs(value - expected[i]) <= 24),
    `${what}: ${actual} is not near ${expected}`,
  );

test("highlighter marks: 19 px over a 20 px word in 440 ms, 34 px over a 50 px area in 900 ms", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("capture_screens", [screen_capture({ image_to_overlay: 1 })]);
  suite.relay.script("/chat", { sse: [{ delta: "Acá y acá. [MARK:10,10,110,30:esto][MARK:0,100,500,150]" }] });
  await press_and_release(overlay);
  await drive(overlay.page, () => overlay.page.evaluate(() => document.querySelectorAll("#marks .highlight").length === 2), "two marks");
  const marks = await overlay.page.evaluate(() =>
    [...document.querySelectorAll("#marks .highlight path")].map((path) => ({
      width: path.getAttribute("stroke-width"),
      stroke: path.getAttribute("stroke"),
      duration: path.getAnimations()[0]?.effect.getTiming().duration,
    })),
  );
  assert.deepEqual(marks, [
    { width: "19", stroke: "#ffe23d", duration: 440 },
    { width: "34", stroke: "#ffe23d", duration: 900 },
  ]);
  assert.equal(await overlay.page.textContent(".pin-label"), "esto");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a lasso too flat stays open; Escape gives back click-through, the cancel shortcut and the pin", async () => {
  const overlay = await open_overlay(suite);
  const page = overlay.page;
  const from = (await overlay.calls()).length;
  await overlay.deliver("select-area");
  await page.waitForSelector("svg.lasso");
  assert.deepEqual(
    (await overlay.calls()).slice(from).map((call) => [call.name, call.args.enabled]),
    [
      ["unpin_overlay", undefined],
      ["set_cancel_shortcut", false],
      ["pin_overlay_here", undefined],
      ["set_click_through", false],
      ["set_cancel_shortcut", true],
    ],
  );
  assert.equal(
    await page.textContent("svg.lasso text"),
    "Mantené apretado y rodeá lo que te interesa · Esc cancela",
  );
  await page.mouse.move(100, 100);
  await page.mouse.down();
  for (let x = 110; x <= 300; x += 10) await page.mouse.move(x, 100 + (x - 100) / 20);
  await page.mouse.up();
  assert.equal(await page.locator("svg.lasso").count(), 1, "200 x 10 px: still open");
  assert.equal(await page.getAttribute("svg.lasso path.lasso-outline", "d"), "", "and empty");
  const before_escape = (await overlay.calls()).length;
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("svg.lasso").count(), 0);
  assert.deepEqual(
    (await overlay.calls()).slice(before_escape).map((call) => [call.name, call.args.enabled]),
    [
      ["set_click_through", true],
      ["set_cancel_shortcut", false],
      ["unpin_overlay", undefined],
    ],
  );
  assert.equal(await overlay.state(), "idle");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("the lasso's area goes to the next question masked outside the shape", async () => {
  const overlay = await open_overlay(suite);
  const page = overlay.page;
  await overlay.script("capture_region", screen_capture({ data: await page_jpeg(overlay, 200, 200, "#ff0000") }));
  await overlay.deliver("select-area");
  await page.waitForSelector("svg.lasso");
  // A triangle (100, 100), (300, 100), (200, 300).
  const corners = [
    [100, 100],
    [300, 100],
    [200, 300],
    [100, 100],
  ];
  await page.mouse.move(...corners[0]);
  await page.mouse.down();
  for (let i = 1; i < corners.length; i++) {
    const [x0, y0] = corners[i - 1];
    const [x1, y1] = corners[i];
    for (let s = 1; s <= 20; s++) await page.mouse.move(x0 + ((x1 - x0) * s) / 20, y0 + ((y1 - y0) * s) / 20);
  }
  await page.mouse.up();
  await drive(page, async () => (await overlay.status()) === "preguntame sobre esta zona", "the area");
  const [region] = await overlay.calls_of("capture_region");
  assert.deepEqual(region.args, { x: 100, y: 100, width: 200, height: 200 });
  assert.equal(await page.locator("svg.area-outline").count(), 1);

  suite.relay.script("/chat", { sse: [{ delta: "Es un triángulo rojo." }] });
  const capture_count = (await overlay.calls_of("capture_screens")).length;
  await press_and_release(overlay);
  await drive(page, () => suite.relay.requests("/chat").length === 1, "/chat");
  const { images, area } = suite.relay.requests("/chat")[0].body;
  assert.equal(area, true);
  assert.equal(images.length, 1);
  assert.equal(images[0].label, "zona que la persona marcó a mano (lo de afuera está tapado): pregunta sobre esto");
  const [inside, outside] = await pixels(overlay, images[0].data, [
    [100, 40],
    [10, 190],
  ]);
  near(inside, [255, 0, 0], "inside the lasso");
  near(outside, [0xe9, 0xee, 0xf4], "outside the lasso");
  assert.equal((await overlay.calls_of("capture_screens")).length, capture_count, "no screens with an area");
  await overlay.close();
});

test("a gesture while push-to-talk is held is painted into the capture it was drawn on", async () => {
  const overlay = await open_overlay(suite);
  const page = overlay.page;
  const white = await page_jpeg(overlay, 1280, 720, "#ffffff");
  await overlay.script("capture_screens", [screen_capture({ data: white })]);
  await overlay.script("capture_region", screen_capture({ data: white, width: 300, height: 300 }));
  suite.relay.script("/chat", { sse: [{ delta: "Eso es el logo." }] });
  await press_and_release(overlay, async () => {
    // A circle of 150 px around (600, 450) in overlay pixels: (400, 300) in the image.
    for (let i = 0; i <= 60; i++) {
      const angle = (i / 60) * 2 * Math.PI;
      const x = Math.round(600 + 150 * Math.cos(angle));
      const y = Math.round(450 + 150 * Math.sin(angle));
      await overlay.deliver("cursor-moved", { x, y, mx: 0, my: 0, down: false });
    }
  });
  await drive(page, () => suite.relay.requests("/chat").length === 1, "/chat");
  const { images, marked } = suite.relay.requests("/chat")[0].body;
  assert.equal(marked, true);
  assert.equal(images.length, 2, "the capture and the zoom");
  assert.equal(images[0].label, "pantalla principal (con el trazo punteado que dibujó la persona con el puntero)");
  assert.match(images[1].label, /^acercamiento en alta resolución/);
  const [region] = await overlay.calls_of("capture_region");
  assert.deepEqual(region.args, { x: 414, y: 264, width: 372, height: 372 });
  const [on_stroke, centre] = await pixels(overlay, images[0].data, [
    [500, 300],
    [400, 300],
  ]);
  // A 3 px line in a JPEG: blue, if not exactly the trail's blue.
  assert.ok(on_stroke[2] > 160 && on_stroke[0] < 100, `on the stroke: ${on_stroke}`);
  near(centre, [255, 255, 255], "inside the circle");
  await overlay.close();
});

test("three timers ringing: the card says there are 2 more, and Detener takes one off", async () => {
  const timer = (id) => ({ id, kind: "timer", endsAt: START_TIME + 1000, totalMs: 60000 });
  const overlay = await open_overlay(suite, {
    storage: { reloj: JSON.stringify({ items: [timer("a"), timer("b"), timer("c")], ringing: [] }) },
  });
  const page = overlay.page;
  assert.equal(await page.textContent("#clock-pill"), "⏱ 00:01");
  await page.clock.runFor(1000);
  await page.waitForSelector(".island-card.ring");
  assert.equal(await page.textContent(".ring-text b"), "¡Se cumplió 1 minuto!");
  assert.equal(await page.textContent(".ring-text small"), "Y hay 2 más sonando");
  assert.deepEqual(await page.locator(".ring-chips .chip").allTextContents(), ["1 min", "5 min", "10 min", "15 min"]);
  assert.equal(await page.textContent(".ring-chips .chip.on"), "5 min");
  assert.equal(await page.isVisible("#clock-pill"), false, "the card covers the pill");
  await page.click(".ring-stop");
  assert.equal(await page.textContent(".ring-text small"), "Y hay 1 más sonando");
  await page.click(".ring-chips .chip >> nth=0");
  await page.click(".ring-more");
  assert.equal(await page.textContent(".ring-text small"), "Temporizador");
  await page.click(".ring-stop");
  assert.equal(await page.locator(".island-card").count(), 0);
  await page.clock.runFor(500);
  assert.equal(await page.textContent("#clock-pill"), "⏱ 01:00", "the snoozed timer shows at the next tick");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("realtime audio: three 100 ms deltas start at t, t + 0.1 and t + 0.2", async () => {
  const overlay = await open_overlay(suite, {
    settings: { realtimeVoice: true },
    init: () => {
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (when, ...rest) {
        (globalThis.__starts ??= []).push({ when, now: this.context.currentTime, rate: this.context.sampleRate });
        return start.call(this, when, ...rest);
      };
    },
  });
  suite.realtime.script("response", [
    [
      { type: "response.created", response: {} },
      { audio_ms: 100 },
      { audio_ms: 100 },
      { audio_ms: 100 },
      { type: "response.output_audio_transcript.done", transcript: "Hola." },
      { type: "response.done", response: { status: "completed", output: [] } },
    ],
  ]);
  await press_and_release(overlay);
  await drive(overlay.page, () => overlay.page.evaluate(() => (globalThis.__starts ?? []).length === 3), "three deltas");
  const starts = await overlay.page.evaluate(() => globalThis.__starts);
  const t = starts[0].when;
  assert.ok(t >= starts[0].now + 0.03 - 1e-9, "scheduled 30 ms ahead");
  assert.deepEqual(
    starts.map((s) => Math.round((s.when - t) * 1e6) / 1e6),
    [0, 0.1, 0.2],
  );
  assert.equal(starts[0].rate, 24000);
  const [connection] = suite.realtime.connections;
  assert.deepEqual(connection.protocols, ["realtime", "openai-insecure-api-key." + suite.realtime.key]);
  assert.equal(suite.relay.requests("/realtime/turn").length, 1);
  assert.equal(suite.relay.requests("/transcribe").length, 0);
  await drive(overlay.page, () => suite.relay.requests("/realtime/log").length === 1, "/realtime/log");
  assert.deepEqual(suite.relay.requests("/realtime/log")[0].body.said, ["Hola."]);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
