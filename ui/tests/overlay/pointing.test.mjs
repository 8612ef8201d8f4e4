// Pointing: the target markup, the arc of the flight, and the order and
// pauses of pointing at several targets.
import { test } from "node:test";
import assert from "node:assert/strict";

import { create_pointing, flight_control, parse_targets } from "../../src/overlay/actions/pointing.js";
import { fake_clock } from "./support/fake_clock.mjs";

test("parse_targets: points and regions in text order, at most six", () => {
  const strip = (targets) => targets.map(({ at, ...rest }) => rest);
  assert.deepEqual(strip(parse_targets("Mirá [POINT:640 , 360:screen2] y [POINT:none].")), [
    { x: 640, y: 360, label: "", screen: 2, shape: null },
  ]);
  assert.deepEqual(strip(parse_targets("[OVAL:1,2,30,40: el total :screen1][POINT:5,6: Guardar ]")), [
    { x: 1, y: 2, label: "el total", screen: 1, shape: { kind: "OVAL", x2: 30, y2: 40 } },
    { x: 5, y: 6, label: "Guardar", screen: null, shape: null },
  ]);
  assert.deepEqual(strip(parse_targets("[MARK:10, 20 ,110,40:esto]")), [
    { x: 10, y: 20, label: "esto", screen: null, shape: { kind: "MARK", x2: 110, y2: 40 } },
  ]);
  const many = "[POINT:1,1][BOX:1,1,2,2][POINT:2,2][POINT:3,3][MARK:1,1,5,5][POINT:4,4][POINT:5,5]";
  assert.deepEqual(
    parse_targets(many).map((t) => t.shape?.kind ?? t.x),
    [1, "BOX", 2, 3, "MARK", 4],
  );
  for (const bad of ["[POINT:-1,2]", "[POINT:1.5,2]", "[OVAL:1,2,3]", "[POINT:1,2:a:b:c]"]) {
    assert.deepEqual(parse_targets(bad), [], bad);
  }
});

test("the arc rises 80 px above a short flight and 0.3 of a long one", () => {
  const cases = [
    [{ x: 0, y: 500 }, { x: 100, y: 500 }, { x: 50, y: 420 }],
    [{ x: 0, y: 500 }, { x: 400, y: 500 }, { x: 200, y: 380 }],
    [{ x: 400, y: 300 }, { x: 0, y: 600 }, { x: 200, y: 180 }],
  ];
  for (const [start, end, control] of cases) assert.deepEqual(flight_control(start, end), control);
});

function pointing_harness(images_turn = 1, focus_scene_part = async () => null) {
  const clock = fake_clock();
  const frames = [];
  const log = [];
  const overlay = {
    o: { buddy: { x: 0, y: 0 } },
    is_current: (turn) => turn === images_turn,
    set_state: (state) => log.push(["state", state]),
    move_buddy(x, y) {
      overlay.o.buddy = { x, y };
    },
    add_pin_label: (x, y, text) => log.push(["pin", x, y, text]),
    hold_buddy_at: (x, y, ms) => {
      log.push(["hold", x, y, ms]);
      overlay.held_at = clock.now();
    },
  };
  const pointing = create_pointing({
    overlay,
    invoke: async (name, args) => {
      log.push([name, args]);
      if (name === "control_at") throw "control_at no existe";
      return null;
    },
    clock,
    frames: {
      request: (fn) => {
        clock.set_timeout(fn, 16);
        frames.push(fn);
      },
    },
    marks: { draw_mark: async (...args) => void log.push(["mark", ...args]) },
    brand: () => "#ff0000",
    focus_scene_part,
  });
  return { clock, overlay, pointing, log };
}

test("pointing flies to each target on the first target's screen, with its pauses", async () => {
  const images = [
    { is_cursor_screen: true, monitor_x: 0, monitor_y: 0, offset_x: 0, offset_y: 0, image_to_overlay: 1.5, scale: 1 },
    { is_cursor_screen: false, monitor_x: 1920, monitor_y: 0, offset_x: 0, offset_y: 0, image_to_overlay: 1, scale: 1 },
  ];
  const cases = [
    {
      answer: "[POINT:540,360:el botón]",
      expected: [["state", "pointing"], ["control_at", { x: 810, y: 540 }], ["pin", 810, 540, "el botón"], ["hold", 810, 540, 60000]],
      pause: 300,
    },
    {
      answer: "[POINT:640,360:screen2][POINT:1,1][MARK:10,20,110,40:esto:screen2]",
      expected: [
        ["pin_overlay", { monitorX: 1920, monitorY: 0 }],
        ["state", "pointing"],
        ["control_at", { x: 2560, y: 360 }],
        ["hold", 640, 360, 60000],
        ["mark", "MARK", 10, 20, 110, 40, "#ffe23d"],
        ["pin", 120, 30, "esto"],
        ["hold", 60, 30, 60000],
      ],
      pause: 900,
    },
  ];
  for (const { answer, expected, pause } of cases) {
    const h = pointing_harness();
    let done = false;
    const pointed = h.pointing.point_at_targets(1, parse_targets(answer), images).then(() => {
      done = true;
    });
    // After the last target the pause runs out: not one millisecond earlier.
    const holds = () => h.log.filter(([kind]) => kind === "hold").length;
    const expected_holds = expected.filter(([kind]) => kind === "hold").length;
    for (let elapsed = 0; holds() < expected_holds; elapsed += 16) {
      assert.ok(elapsed < 10000, "the last hold");
      await h.clock.advance(16);
    }
    await h.clock.advance(h.overlay.held_at + pause - 1 - h.clock.now());
    assert.equal(done, false, `${answer}: done before ${pause} ms`);
    await h.clock.advance(1);
    await pointed;
    assert.deepEqual(h.log, expected, answer);
    assert.deepEqual(h.overlay.o.buddy, answer.includes("MARK") ? { x: 10, y: 40 } : { x: 810, y: 540 });
  }
});

test("a turn that stops ends the pointing before the next target", async () => {
  const h = pointing_harness(99);
  const image = { is_cursor_screen: true, monitor_x: 0, monitor_y: 0, offset_x: 0, offset_y: 0, image_to_overlay: 1, scale: 1 };
  await h.pointing.point_at_targets(1, parse_targets("[POINT:1,1][POINT:2,2]"), [image]);
  assert.deepEqual(h.log, [["state", "pointing"]]);
  await h.pointing.point_at_targets(1, parse_targets("[POINT:1,1:screen3]"), [image]);
  assert.deepEqual(h.log, [["state", "pointing"]], "a first target without a capture shows nothing");
});

test("[FOCUS:n] waits for the scene's answer 3000 ms at most, then the turn goes on without flying", async () => {
  // [when the scene answers (ms, or never), its answer, when the wait ends
  // (ms), whether the buddy flies there]
  const cases = [
    [2999, { x: 40, y: 50 }, 2999, true],
    [3001, { x: 40, y: 50 }, 3000, false],
    [null, null, 3000, false],
    [10, null, 10, false],
  ];
  for (const [answered_at, point, ends_at, flies] of cases) {
    const what = `answered at ${answered_at}`;
    let clock;
    const h = pointing_harness(1, () =>
      answered_at === null ? new Promise(() => {}) : new Promise((resolve) => clock.set_timeout(() => resolve(point), answered_at)),
    );
    clock = h.clock;
    const began = h.clock.now();
    let waited = null;
    const focused = h.pointing.focus_part(1, 2).then(() => {
      waited = h.clock.now() - began;
    });
    await h.clock.advance(ends_at - 1);
    assert.equal(h.log.length, 0, `${what}: nothing before ${ends_at} ms`);
    assert.equal(waited, null, `${what}: still waiting at ${ends_at - 1} ms`);
    await h.clock.advance(1);
    if (!flies) {
      assert.equal(waited, ends_at, `${what}: the wait ends`);
      assert.deepEqual(h.log, [], `${what}: no pointing`);
      continue;
    }
    assert.deepEqual(h.log, [["state", "pointing"]], what);
    for (let elapsed = 0; waited === null; elapsed += 16) {
      assert.ok(elapsed < 2000, `${what}: the flight ends`);
      await h.clock.advance(16);
    }
    await focused;
    assert.deepEqual(h.overlay.o.buddy, point, what);
  }
});
