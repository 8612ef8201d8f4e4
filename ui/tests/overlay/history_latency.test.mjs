import assert from "node:assert/strict";
import { test } from "node:test";
import { create_history, history_text } from "../../src/overlay/voice/history.js";
import { create_latency } from "../../src/overlay/voice/latency.js";
import { safe_storage } from "../../src/shared/storage.js";
import { memory_storage } from "./support/page_harness.mjs";

test("history_text keeps the openers and closers of complete drawings and notes", () => {
  const cases = [
    ["Mirá [DRAW:casa]<svg>…largo…</svg>[/DRAW] listo", "Mirá [DRAW:casa]…[/DRAW] listo"],
    ["[NOTE:ideas|3] a | b | c [/NOTE]", "[NOTE:ideas|3]…[/NOTE]"],
    ["[DRAW:sin cierre] <svg>", "[DRAW:sin cierre] <svg>"],
    ["[DRAW:a]x[/DRAW][DRAW:b]y[/DRAW]", "[DRAW:a]…[/DRAW][DRAW:b]…[/DRAW]"],
  ];
  for (const [answer, expected] of cases) assert.equal(history_text(answer), expected);
});

test("the last 40 items are stored and restored only within two hours", () => {
  const storage = memory_storage();
  let now = 1_000_000;
  const history = create_history({ store: safe_storage(storage), now: () => now });
  for (let i = 0; i < 25; i++) history.append(`p${i}`, `r${i}`);
  const stored = JSON.parse(storage.getItem("conversacion"));
  assert.equal(stored.items.length, 40);
  assert.deepEqual(stored.items[0], { role: "user", text: "p5" });
  const cases = [
    [7_199_999, 40],
    [7_200_000, 0],
  ];
  for (const [age, expected] of cases) {
    now = 1_000_000 + age;
    const restored = create_history({ store: safe_storage(storage), now: () => now });
    restored.restore();
    assert.equal(restored.items.length, expected, `age ${age}`);
  }
});

test("latency: sent once at first audio with the derived figures", () => {
  let now = 0;
  const sent = [];
  const latency = create_latency({ now: () => now, send: (body) => sent.push(body) });
  latency.start(7, false);
  const marks = [
    [1000, "heard"],
    [1500, "captured"],
    [2200, "firstToken"],
    [2300, "firstToken"],
    [3000, "firstAudio"],
  ];
  latency.set_with_screen(7, true);
  latency.mark(8, "heard");
  for (const [time, name] of marks) {
    now = time;
    latency.mark(7, name);
  }
  assert.deepEqual(sent, [
    { totalMs: 3000, listenMs: 1000, captureMs: 500, thinkMs: 700, voiceMs: 800, withScreen: true, realtime: false },
  ]);
  latency.mark(7, "firstAudio");
  assert.equal(sent.length, 1, "the record is forgotten once sent");
});

test("latency: without a capture mark the capture takes no time; incomplete records send nothing", () => {
  let now = 0;
  const sent = [];
  const latency = create_latency({ now: () => now, send: (body) => sent.push(body) });
  latency.start(1, false);
  now = 400;
  latency.mark(1, "heard");
  now = 900;
  latency.mark(1, "firstAudio");
  assert.equal(sent.length, 0);
  latency.start(2, false);
  for (const [time, name] of [[100, "heard"], [300, "firstToken"], [700, "firstAudio"]]) {
    now = time;
    latency.mark(2, name);
  }
  assert.equal(sent[0].captureMs, 0);
  assert.equal(sent[0].thinkMs, 200);
});
