// The geometry of marks, the cursor trail and its gesture, and lasso areas.
import { test } from "node:test";
import assert from "node:assert/strict";

import { CursorTrail, area_selection, mark_geometry, painted_stroke_width } from "../../src/overlay/actions/strokes.js";
import { fake_clock } from "./support/fake_clock.mjs";

test("mark sizes and drawing times", () => {
  const cases = [
    ["MARK over a 20 px word", ["MARK", 10, 10, 110, 30], { stroke_width: 19, duration: 440 }],
    ["MARK over a 50 px area", ["MARK", 0, 0, 500, 50], { stroke_width: 34, duration: 900 }],
    ["MARK over a thin line", ["MARK", 0, 0, 100, 2], { height: 8, stroke_width: 12 }],
    ["a zero-width MARK is 8 px wide", ["MARK", 50, 0, 50, 20], { width: 8, duration: 300 + 1.4 * 8 }],
    ["OVAL margins", ["OVAL", 0, 0, 100, 20], { margin_x: 18, margin_y: 10, stroke_width: 3.4, duration: 650 }],
    ["BOX", ["BOX", 30, 40, 10, 20], { left: 10, top: 20, width: 20, height: 20, duration: 280 }],
  ];
  for (const [what, args, expected] of cases) {
    const geometry = mark_geometry(...args);
    for (const [key, value] of Object.entries(expected)) assert.equal(geometry[key], value, `${what}: ${key}`);
  }
});

function trail_harness() {
  const clock = fake_clock();
  const drawn = [];
  const trail = new CursorTrail({
    now: clock.now,
    frames: clock.frames,
    canvas: { clear() {}, stroke: (points, color) => drawn.push([points.length, color]) },
  });
  return { clock, trail, drawn };
}

// `count` points on a circle of radius r around (300, 300).
function circle(count, r, turns = 1) {
  return Array.from({ length: count }, (_, i) => {
    const angle = (i / count) * 2 * Math.PI * turns;
    return [300 + r * Math.cos(angle), 300 + r * Math.sin(angle)];
  });
}

test("endMark keeps only gestures long and wide enough", () => {
  const cases = [
    ["a circle of 60 px radius", circle(40, 60), true],
    ["7 points are too few", circle(7, 200), false],
    ["120 px long with 20 points", Array.from({ length: 20 }, (_, i) => [100 + i * 6.3, 100]), false],
    ["300 px inside a 30 x 35 box", circle(60, 15, 3).map(([x, y]) => [x, y * 1.1]), false],
  ];
  for (const [what, points, kept] of cases) {
    const { trail } = trail_harness();
    trail.push(0, 0, "0,0");
    trail.beginMark();
    for (const [x, y] of points) trail.push(x, y, "0,0");
    const stroke = trail.endMark();
    assert.equal(stroke !== null, kept, what);
    if (kept) {
      assert.equal(stroke.monitor, "0,0");
      assert.ok(stroke.length > 300);
      assert.equal(trail.endMark(), null, "the gesture is handed over once");
    }
  }
});

test("points closer than 2.5 px are not kept, at most 1500, and another monitor starts over", () => {
  const { trail } = trail_harness();
  trail.beginMark();
  for (let i = 0; i < 2000; i++) trail.push(i * 2.6, 0, "0,0");
  assert.equal(trail.marks.length, 1500);
  assert.equal(trail.marks[0].x, 500 * 2.6);
  trail.push(1e6, 0, "0,0");
  trail.push(1e6 + 2.5, 0, "0,0");
  assert.equal(trail.marks[trail.marks.length - 1].x, 1e6);
  for (const [x, y] of circle(40, 60)) trail.push(x, y, "1920,0");
  const stroke = trail.endMark();
  assert.equal(stroke.monitor, "1920,0");
  assert.equal(stroke.points.length, 40);
});

test("the trail draws while it has points, stops after a second, and records with the trail off", async () => {
  const { clock, trail, drawn } = trail_harness();
  trail.enabled = false;
  trail.beginMark();
  for (const [x, y] of circle(40, 60)) trail.push(x, y, "0,0");
  await clock.run_frames(3);
  assert.deepEqual(drawn, [], "nothing drawn with the trail off");
  assert.notEqual(trail.endMark(), null, "the gesture is still recorded");
  trail.enabled = true;
  trail.color = "#ff0000";
  trail.beginMark();
  trail.push(1, 1, "0,0");
  trail.push(10, 10, "0,0");
  trail.endMark();
  await clock.run_frames(1);
  assert.deepEqual(drawn.at(-1), [2, "#ff0000"]);
  await clock.run_frames(70);
  assert.equal(trail.running, false, "the loop stops once the soft line is older than 1000 ms");
  const count = drawn.length;
  await clock.run_frames(5);
  assert.equal(drawn.length, count);
});

test("lasso areas and painted stroke widths", () => {
  assert.deepEqual(
    area_selection([
      { x: 10.5, y: -3 },
      { x: 210.2, y: 5 },
      { x: 100, y: 7.1 },
    ]),
    {
      x: 10,
      y: 0,
      width: 201,
      height: 8,
      points: [
        { x: 10.5, y: -3 },
        { x: 210.2, y: 5 },
        { x: 100, y: 7.1 },
      ],
    },
  );
  assert.equal(painted_stroke_width(1280), 3);
  assert.equal(painted_stroke_width(2560), 6);
});
