// The text box, dictation and the onboarding window's demo turns on the
// built overlay page, with the mock interface and the fake relay.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive, open_overlay, start_suite, until } from "./overlay_page.mjs";
import { demo_prompts } from "../../src/overlay/island/text_box.js";
import { screenshot_pixels } from "./support.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const open_boxes = (overlay) => overlay.page.locator(".text-box:not(.closing)").count();

test("text-mode opens the box and takes the keyboard; a second one closes it", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("text-mode");
  await until(async () => (await open_boxes(overlay)) === 1, "the box");
  assert.equal(await overlay.page.getAttribute(".text-box input", "placeholder"), "Preguntame lo que quieras…");
  await overlay.page.clock.runFor(40);
  assert.equal(await overlay.page.evaluate(() => document.activeElement?.className), "text-box-input");
  assert.equal((await overlay.calls_of("window|set_focus")).length, 1);
  assert.deepEqual((await overlay.calls_of("set_click_through")).at(-1).args, { enabled: false });
  await overlay.deliver("text-mode");
  assert.equal(await open_boxes(overlay), 0);
  await overlay.page.clock.runFor(300);
  assert.equal(await overlay.page.locator(".text-box").count(), 0, "removed after the closing animation");
  assert.deepEqual((await overlay.calls_of("set_click_through")).at(-1).args, { enabled: true });
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a typed question goes to /chat; an empty one sends nothing", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("text-mode");
  await until(async () => (await open_boxes(overlay)) === 1, "the box");
  await overlay.page.press(".text-box input", "Enter");
  assert.equal(await open_boxes(overlay), 0);
  await overlay.page.clock.runFor(500);
  assert.equal(suite.relay.requests("/chat").length, 0);
  await overlay.deliver("text-mode");
  await until(async () => (await open_boxes(overlay)) === 1, "the box again");
  await overlay.page.fill(".text-box input", "  hola  ");
  await overlay.page.press(".text-box input", "Enter");
  await drive(overlay.page, async () => suite.relay.requests("/chat").length === 1, "the /chat request");
  assert.equal(suite.relay.requests("/chat")[0].body.transcript, "hola");
  await overlay.close();
});

test("losing the focus: taken back within 1500 ms, later the box closes", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("text-mode");
  await until(async () => (await open_boxes(overlay)) === 1, "the box");
  await overlay.page.clock.runFor(40);
  await overlay.page.evaluate(() => document.querySelector(".text-box input").blur());
  await overlay.page.clock.runFor(60);
  assert.equal(await overlay.page.evaluate(() => document.activeElement?.className), "text-box-input");
  await overlay.page.clock.runFor(1500);
  await overlay.page.evaluate(() => document.querySelector(".text-box input").blur());
  await overlay.page.clock.runFor(160);
  assert.equal(await open_boxes(overlay), 0);
  await overlay.close();
});

test("dictation types the first 2000 characters of the cleaned text", async () => {
  const overlay = await open_overlay(suite);
  const long = "palabra ".repeat(312) + "fin";
  suite.relay.script("/transcribe", { json: { text: long } });
  await overlay.deliver("dictate-pressed");
  await until(async () => (await overlay.state()) === "listening", "listening");
  assert.equal(await overlay.status(), "dictando…");
  assert.equal(await overlay.bubble(), "te escucho: dictá y soltá ✍️");
  await overlay.deliver("dictate-released");
  await drive(overlay.page, async () => (await overlay.calls_of("type_text")).length === 1, "type_text");
  assert.equal(suite.relay.requests("/dictate")[0].body.text, long);
  assert.equal((await overlay.calls_of("type_text"))[0].args.text, long.slice(0, 2000));
  await drive(overlay.page, async () => (await overlay.state()) === "idle", "idle");
  assert.equal(await overlay.bubble(), null);
  assert.equal(suite.relay.requests("/chat").length, 0, "dictation asks the model nothing");
  await overlay.close();
});

test("a dictation press while the tour is active does nothing", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("onboarding-active", true);
  await overlay.deliver("dictate-pressed");
  await overlay.page.clock.runFor(100);
  assert.equal((await overlay.calls_of("start_recording")).length, 0);
  await overlay.page.clock.runFor(4000);
  await overlay.deliver("dictate-pressed");
  await until(async () => (await overlay.calls_of("start_recording")).length === 1, "recording after 4 s");
  await overlay.close();
});

test("an unknown demo kind runs the help prompt and reports onboarding-demo-done", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("onboarding-demo", { kind: "otra", suggestions: [] });
  await drive(
    overlay.page,
    async () =>
      (await overlay.calls_of("event|emit")).some((call) => call.args.event === "onboarding-demo-done"),
    "onboarding-demo-done",
  );
  assert.equal(suite.relay.requests("/chat")[0].body.transcript, demo_prompts.help);
  const done = (await overlay.calls_of("event|emit")).find((call) => call.args.event === "onboarding-demo-done");
  assert.deepEqual(done.args.payload, { kind: "otra" });
  await overlay.close();
});

test("the final demo shows three suggestions and the shortcut toast; the card goes after 60 s", async () => {
  const overlay = await open_overlay(suite, { settings: { realtimeVoice: false, pushToTalk: "ctrl+alt" } });
  await overlay.deliver("onboarding-demo", { kind: "final", suggestions: ["uno", "dos", "tres", "cuatro"] });
  await drive(overlay.page, async () => (await overlay.page.locator(".suggestions").count()) === 1, "the suggestions");
  assert.equal(suite.relay.requests("/chat")[0].body.transcript, demo_prompts.final);
  assert.deepEqual(await overlay.page.locator(".suggestions .suggestion").allTextContents(), ["uno", "dos", "tres"]);
  assert.equal(await overlay.page.textContent(".suggestions-caption"), "Probá pedirme…");
  await until(async () => (await overlay.page.locator(".cursor-toast").count()) === 1, "the toast");
  assert.equal(await overlay.page.textContent(".cursor-toast"), "mantené Ctrl + Alt y preguntame algo (◕‿◕)");
  await overlay.page.clock.runFor(60000);
  assert.equal(await overlay.page.locator(".suggestions").count(), 0);
  await overlay.close();
});

test("an empty submit with a pending attachment asks what it is", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("register_dropped", [
    { path: "/home/ana/notas.txt", name: "notas.txt", is_dir: false, ext: "txt", category: "texto", bytes: 10, folder: null },
  ]);
  await overlay.deliver("drag-enter", { paths: ["/home/ana/notas.txt"], position: { x: 640, y: 20 } });
  await until(async () => (await overlay.page.locator(".drop-pill").count()) > 0, "the ring");
  const pill = await overlay.page.evaluate(() => {
    const r = document.querySelector('.drop-pill[data-action="preguntar"]').getBoundingClientRect();
    return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 };
  });
  await overlay.deliver("drag-drop", { paths: [], position: pill });
  await until(async () => (await overlay.page.locator(".text-box .attach-chip").count()) === 1, "the chip");
  await overlay.page.press(".text-box input", "Enter");
  await drive(overlay.page, async () => suite.relay.requests("/chat").length === 1, "the /chat request");
  assert.ok(suite.relay.requests("/chat")[0].body.transcript.startsWith("¿Qué es esto? Explicamelo.\n(la persona adjuntó el archivo"));
  await overlay.close();
});

test("a new account opens the onboarding window; the island intro plays once the tour ends, and only once", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/me", { json: { onboarded: false } });
  await drive(overlay.page, async () => (await overlay.calls_of("open_onboarding")).length === 1, "open_onboarding");
  const forged = () => overlay.page.evaluate(() => document.querySelector("#notch").classList.contains("forge"));
  await overlay.deliver("onboarding-active", true);
  await overlay.deliver("onboarding-active", false);
  await overlay.page.clock.runFor(499);
  assert.equal(await forged(), false);
  await overlay.page.clock.runFor(2);
  assert.equal(await forged(), true);
  assert.equal(await overlay.storage("isla-forjada"), "1");
  await overlay.page.clock.runFor(3600);
  assert.equal(await forged(), false, "the class goes after 3600 ms");
  await overlay.deliver("onboarding-active", true);
  await overlay.deliver("onboarding-active", false);
  await overlay.page.clock.runFor(600);
  assert.equal(await forged(), false, "not a second time");
  await overlay.close();
});

// The notch's pixels with every animation of the page held at `ms` after the
// intro began: where bright brand-coloured pixels lie (their count and mean x
// and y inside the notch).
async function ring_at(overlay, ms) {
  const box = await overlay.page.evaluate((at) => {
    for (const animation of document.getAnimations()) {
      animation.pause();
      animation.currentTime = at;
    }
    const { x, y, width, height } = document.querySelector("#notch").getBoundingClientRect();
    return { x, y, width, height };
  }, ms);
  const { width, data } = await screenshot_pixels(overlay.page, box);
  let count = 0;
  let sum_x = 0;
  let sum_y = 0;
  for (let i = 0; i < data.length; i += 4) {
    const [r, g, b] = data.slice(i, i + 3);
    // Only the straight part of the pill: its round ends let the glow
    // outside it show in the corners of the box.
    const x = (i / 4) % width;
    if (x < box.height / 2 || x > width - box.height / 2) continue;
    if (b > 120 && b > r + 50 && g > 40) {
      count += 1;
      sum_x += x;
      sum_y += Math.floor(i / 4 / width);
    }
  }
  return { count, x: count && sum_x / count, y: count && sum_y / count, width: box.width, height: box.height };
}

test("the island intro runs a brand-coloured ring round the notch's edge, then it fades", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/me", { json: { onboarded: false } });
  await drive(overlay.page, async () => (await overlay.calls_of("open_onboarding")).length === 1, "open_onboarding");
  await overlay.deliver("onboarding-active", true);
  await overlay.deliver("onboarding-active", false);
  await overlay.page.clock.runFor(501);
  assert.ok(await overlay.page.evaluate(() => document.querySelector("#notch").classList.contains("forge")));
  // A quarter and three quarters of the second turn (the notch has its size
  // by then): the arc lies on the notch's lower edge, then on its upper one.
  const moments = [];
  for (const ms of [250 + 1100 + 275, 250 + 1100 + 825]) moments.push(await ring_at(overlay, ms));
  for (const moment of moments) assert.ok(moment.count > 8, `a bright arc: ${JSON.stringify(moments)}`);
  assert.ok(moments[0].y > moments[0].height / 2 && moments[1].y < moments[1].height / 2, JSON.stringify(moments));
  // Faded at the end.
  assert.equal((await ring_at(overlay, 3600)).count, 0);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
