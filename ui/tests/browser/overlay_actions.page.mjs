// Action tags and pointing on the built overlay page, with the fake relay
// answering and the page's clock run by the test: the click guard, the step
// limit, the Escape key, the guided step and the move to another screen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive, drive_voice_turn, open_overlay, screen_capture, start_suite } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const GUARD_TEXT =
  "No puedo hacer clic ahí: esa ventana no me deja, por ejemplo porque tiene permisos de administrador. Hacelo vos y seguimos.";
const LIMIT_TEXT = "Llegué al límite de pasos para un solo pedido. Decime si sigo.";

const answer = (text) => ({ sse: [{ delta: text }] });

test("the click guard: the third click at one spot ends the request; other kinds count apart", async () => {
  const cases = [
    {
      answers: ["[CLICK:10,10]", "[CLICK:10,10]", "[CLICK:10,10]", "Listo."],
      clicks: 2,
      chats: 3,
      bubble_seen: true,
    },
    { answers: ["[CLICK:10,10]", "[DCLICK:10,10]", "[CLICK:10,10:screen1]", "Listo."], clicks: 3, chats: 4 },
  ];
  for (const { answers, clicks, chats, bubble_seen = false } of cases) {
    const overlay = await open_overlay(suite);
    await overlay.script("capture_screens", [screen_capture()]);
    suite.relay.script("/chat", answers.map(answer));
    let guard_shown = false;
    await drive_voice_turn(overlay, {
      watch: async () => {
        guard_shown ||= (await overlay.bubble()) === GUARD_TEXT;
      },
    });
    const done = await overlay.calls_of("mouse_click");
    assert.equal(done.length, clicks, answers.join(" "));
    assert.deepEqual(done[0].args, { x: 15, y: 15, button: "left", double: false });
    assert.equal(suite.relay.requests("/chat").length, chats);
    assert.equal(guard_shown, bubble_seen);
    if (bubble_seen) {
      assert.deepEqual(
        suite.relay.requests("/tts").map((request) => request.body.text),
        [GUARD_TEXT],
      );
    }
    assert.deepEqual(overlay.errors, []);
    await overlay.close();
  }
});

test("a relay that always answers [SYS] gets 12 requests, then the unspoken limit text", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("system_info", "sistema: Linux");
  suite.relay.script("/chat", answer("[SYS]"));
  let limit_shown = false;
  await drive_voice_turn(overlay, {
    watch: async () => {
      limit_shown ||= (await overlay.bubble()) === LIMIT_TEXT;
    },
  });
  const chats = suite.relay.requests("/chat");
  assert.equal(chats.length, 12);
  assert.equal(chats[1].body.transcript, "(resultado de tus acciones)\ntu compu:\nsistema: Linux");
  assert.deepEqual(chats[1].body.images, [], "no screen action, no error: no capture");
  assert.ok(limit_shown);
  assert.equal(suite.relay.requests("/tts").length, 0);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("[KEY:esc] switches the cancel shortcut off around the key press, even when it fails", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("press_keys", { reject: "no pude apretar esc" });
  suite.relay.script("/chat", [answer("Cierro eso. [KEY:esc]"), answer("Listo.")]);
  const from = (await overlay.calls()).length;
  await drive_voice_turn(overlay);
  const around = (await overlay.calls())
    .slice(from)
    .filter((call) => call.name === "press_keys" || call.name === "set_cancel_shortcut")
    .map((call) => [call.name, call.args.enabled ?? call.args.combo]);
  const pressed = around.findIndex(([name]) => name === "press_keys");
  assert.deepEqual(around.slice(pressed - 2, pressed + 2), [
    ["set_cancel_shortcut", true],
    ["set_cancel_shortcut", false],
    ["press_keys", "esc"],
    ["set_cancel_shortcut", true],
  ]);
  assert.equal(
    suite.relay.requests("/chat")[1].body.transcript,
    "(resultado de tus acciones)\nerror en KEY: no pude apretar esc",
  );
  await overlay.close();
});

test("STEP: a click within 60 px of the aim is the step, 2 minutes without one is the limit", async () => {
  const cases = [
    { scale: 1, click: [810 + 59, 540], line: 'la persona hizo clic en "el botón": paso hecho' },
    { scale: 1, click: [810 + 60, 540], line: 'la persona hizo clic en otro lado (no en "el botón"): mirá la captura nueva' },
    { scale: 1.5, click: [1215 + 89, 810], line: 'la persona hizo clic en "el botón": paso hecho' },
    { scale: 1.5, click: [1215 + 90, 810], line: 'la persona hizo clic en otro lado (no en "el botón"): mirá la captura nueva' },
    { scale: 1, click: null, line: "la persona no hizo clic en 2 minutos: preguntale si quiere seguir" },
  ];
  for (const { scale, click, line } of cases) {
    const overlay = await open_overlay(suite);
    await overlay.script("capture_screens", [screen_capture({ scale })]);
    // The person clicks on the third wait, or never (each wait counts 4000 ms).
    await overlay.page.evaluate((answer) => {
      let waits = 0;
      globalThis.__velko_mock.script("wait_for_click", () => (++waits === 3 ? answer : null));
    }, click);
    suite.relay.script("/chat", [answer("Tocá ahí. [STEP:540,360:el botón]"), answer("Bien.")]);
    await drive_voice_turn(overlay);
    const waits = await overlay.calls_of("wait_for_click");
    assert.equal(waits.length, click ? 3 : 30, line);
    assert.equal(suite.relay.requests("/chat")[1].body.transcript, "(resultado de tus acciones)\n" + line);
    assert.equal((await overlay.calls_of("mouse_click")).length, 0, "STEP does not click");
    await overlay.close();
  }
});

test("a point on another screen pins the overlay to it first", async () => {
  const overlay = await open_overlay(suite);
  const second = screen_capture({ is_cursor_screen: false, monitor_x: 1920, label: "pantalla 2" });
  await overlay.script("capture_screens", [screen_capture(), second]);
  suite.relay.script("/chat", answer("Está ahí. [POINT:640,360:screen2]"));
  const from = (await overlay.calls()).length;
  const before_turn = await overlay.finished_turns();
  await overlay.deliver("ptt-pressed");
  await drive(overlay.page, async () => (await overlay.state()) === "listening", "listening");
  await overlay.deliver("ptt-released");
  await drive(overlay.page, async () => (await overlay.calls_of("control_at", from)).length > 0, "the aim");
  const names = (await overlay.calls()).slice(from).map((call) => call.name);
  const pinned = names.indexOf("pin_overlay");
  assert.ok(pinned >= 0 && pinned < names.indexOf("control_at"), names.join(","));
  assert.deepEqual((await overlay.calls_of("pin_overlay", from))[0].args, { monitorX: 1920, monitorY: 0 });
  assert.deepEqual((await overlay.calls_of("control_at", from))[0].args, { x: 1920 + 960, y: 540 });
  await drive(overlay.page, async () => (await overlay.finished_turns()) > before_turn, "turn-finished");
  assert.equal(await overlay.page.locator(".pin-label").count(), 0, "no label: the pins go with the turn");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
