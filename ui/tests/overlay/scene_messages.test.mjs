// What a scene may send through its host: each message cut to its bounds,
// and a scene that keeps sending past the rate ended.

import { test } from "node:test";
import assert from "node:assert/strict";

import { read_scene_message } from "../../src/overlay/cards/scene_frame.js";
import { scene_message_gate } from "../../src/scene/message_gate.js";

const big = "A".repeat(1 << 20);

test("every text a scene sends is cut: errors, warnings, parts", () => {
  const cases = [
    [{ type: "error", message: big }, (m) => m.message.length],
    [{ type: "ended", message: big }, (m) => m.message.length],
    [{ type: "warning", message: big }, (m) => m.message.length],
    [{ type: "ready", parts: Array(50).fill(big) }, (m) => m.parts.length * 1000 + m.parts[0].length],
  ];
  for (const [data, size] of cases) {
    const message = read_scene_message({ source: "scene-runtime", ...data });
    assert.ok(size(message) <= 8080, `${data.type}: ${size(message)}`);
  }
});

test("a snapshot past its bound is dropped", () => {
  const image = "data:image/png;base64," + "A".repeat(17 << 20);
  assert.equal(read_scene_message({ source: "scene-runtime", type: "snapshot", image }).image, null);
});

test("the gate passes what a scene sends within the rate, cut, and not its host's own beats", () => {
  let now = 0;
  const gate = scene_message_gate({ now: () => now });
  const passed = gate.admit({ source: "scene-runtime", type: "warning", message: big });
  assert.equal(passed.over, false);
  assert.equal(passed.message.message.length, 300);
  assert.equal(gate.admit({ source: "scene-runtime", type: "alive" }).message, null);
  assert.equal(gate.admit({ source: "scene-runtime", type: "waiting" }).message, null);
  assert.equal(gate.admit({ type: "other" }).message, null);
  now = 1000;
  assert.equal(gate.admit({ source: "scene-runtime", type: "ready", parts: [] }).message.type, "ready");
});

test("what passes the gate reads the same again on the page's side", () => {
  const gate = scene_message_gate({ now: () => 0 });
  gate.ask_snapshot();
  const sent = [
    { type: "focused", found: true, x: 12, y: 34 },
    { type: "focused", found: false },
    { type: "ready", parts: ["1. Caja"], meshes: 3 },
    { type: "snapshot", image: "data:image/png;base64,AAAA" },
  ];
  for (const data of sent) {
    const wire = { source: "scene-runtime", ...data };
    const passed = { source: "scene-runtime", ...gate.admit(wire).message };
    assert.deepEqual(read_scene_message(passed), read_scene_message(wire));
  }
});

// A snapshot is the answer to an ask of the page's: one goes on for each ask,
// whatever the scene sends besides.
test("a snapshot goes on only for an ask of the page's, one for each", () => {
  const snapshot = { source: "scene-runtime", type: "snapshot", image: "data:image/png;base64,AAAA" };
  const cases = [
    { steps: "s", passed: 0 },
    { steps: "sss", passed: 0 },
    { steps: "as", passed: 1 },
    { steps: "ass", passed: 1 },
    { steps: "asas", passed: 2 },
    { steps: "aass", passed: 2 },
    { steps: "sas", passed: 1 },
  ];
  for (const { steps, passed } of cases) {
    const gate = scene_message_gate({ now: () => 0 });
    let count = 0;
    for (const step of steps) {
      if (step === "a") gate.ask_snapshot();
      else {
        const answer = gate.admit(snapshot);
        assert.equal(answer.over, false, steps);
        if (answer.message) {
          assert.deepEqual(answer.message, { type: "snapshot", image: snapshot.image }, steps);
          count += 1;
        }
      }
    }
    assert.equal(count, passed, steps);
  }
  // A snapshot past its bound still answers the ask, as no image.
  const gate = scene_message_gate({ now: () => 0 });
  gate.ask_snapshot();
  assert.deepEqual(gate.admit({ ...snapshot, image: 7 }).message, { type: "snapshot", image: null });
});

test("unasked snapshots count against the rate: a scene that keeps sending them is over", () => {
  let now = 0;
  const gate = scene_message_gate({ now: () => now });
  const image = "data:image/png;base64," + "A".repeat(1 << 20);
  let over = null;
  for (let second = 0; second < 5 && !over; second++) {
    now = second * 1000;
    for (let i = 0; i < 30 && !over; i++) {
      const answer = gate.admit({ source: "scene-runtime", type: "snapshot", image });
      assert.equal(answer.message, null);
      if (answer.over) over = answer;
    }
  }
  assert.equal(over?.reason, "la escena mandó demasiados mensajes");
});

test("past the rate messages are dropped, and a scene that keeps on is over", () => {
  let now = 0;
  const gate = scene_message_gate({ now: () => now });
  const flood = () => {
    const answers = [];
    for (let i = 0; i < 200; i++) answers.push(gate.admit({ source: "scene-runtime", type: "warning", message: "x" }));
    return answers;
  };
  const first = flood();
  assert.ok(first.filter((a) => a.message).length <= 20);
  assert.equal(first.some((a) => a.over), false);
  let over = null;
  for (let second = 1; second < 5 && !over; second++) {
    now = second * 1000;
    over = flood().find((a) => a.over);
  }
  assert.equal(over?.reason, "la escena mandó demasiados mensajes");
});

test("a burst now and then is not a flood", () => {
  let now = 0;
  const gate = scene_message_gate({ now: () => now });
  for (let second = 0; second < 30; second++) {
    now = second * 1000;
    const count = second % 4 === 0 ? 40 : 3;
    for (let i = 0; i < count; i++)
      assert.equal(gate.admit({ source: "scene-runtime", type: "warning", message: "x" }).over, false);
  }
});

// Memory the engine refused a scene before the program's own limit: the
// scene goes on at the bound, failing at each turn, its card never ended.
test("a scene that says it ran out of memory is over, with why; its other errors are not", () => {
  const cases = [
    ["error", "RangeError: Array buffer allocation failed", true],
    ["error", "Array buffer allocation failed", true],
    ["warning", "RangeError: WebAssembly.Memory.grow(): Maximum memory size exceeded", true],
    ["error", "RangeError: Out of memory: Cannot allocate Wasm memory for new instance", true],
    ["error", "Failed to execute 'getImageData' on 'CanvasRenderingContext2D': Out of memory at ImageData creation", true],
    ["error", "TypeError: mesh is undefined", false],
    ["warning", "THREE.WebGLRenderer: Context Lost.", false],
    ["error", "RangeError: Invalid array length", false],
  ];
  for (const [type, message, over] of cases) {
    const answer = scene_message_gate().admit({ source: "scene-runtime", type, message });
    assert.equal(answer.over, over, message);
    if (over) assert.equal(answer.reason, "la escena se quedó sin memoria");
    else assert.equal(answer.message?.message, message);
  }
});
