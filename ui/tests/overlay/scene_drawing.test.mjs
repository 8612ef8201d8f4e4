// How a scene draws where a software rasteriser does, and what tells the
// core that a scene draws: its host's beats with the frames its document got.
import { test } from "node:test";
import assert from "node:assert/strict";

import { read_scene_message } from "../../src/overlay/cards/scene_frame.js";
import { scene_draws } from "../../src/overlay/cards/visual.js";
import { frame_pacer, is_software_renderer } from "../../src/scene/software_drawing.js";

test("the software rasterisers are told from graphics processors by the renderer's name", () => {
  const cases = [
    ["llvmpipe (LLVM 15.0.6, 256 bits)", true],
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true],
    ["softpipe", true],
    ["Google SwiftShader", true],
    ["Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false],
    ["NVIDIA GeForce RTX 3060/PCIe/SSE2", false],
    ["AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false],
    ["", false],
  ];
  for (const [name, software] of cases) assert.equal(is_software_renderer(name), software, name);
});

// A WebGL 2 context whose rasteriser takes `work_ms(frame)` for each frame,
// on the test's clock.
function fake_gl(work_ms, clock) {
  let frame = 0;
  return {
    SYNC_GPU_COMMANDS_COMPLETE: 0x9117,
    TIMEOUT_EXPIRED: 0x911b,
    CONDITION_SATISFIED: 0x911c,
    fenceSync() {
      return { done_at: clock.now + work_ms(frame++) };
    },
    clientWaitSync(sync) {
      return clock.now >= sync.done_at ? this.CONDITION_SATISFIED : this.TIMEOUT_EXPIRED;
    },
    deleteSync() {},
    flush() {},
  };
}

// The frames drawn in a second of a display at `hertz`.
function drawn_in_a_second(pacer, clock, hertz) {
  let drawn = 0;
  for (let i = 0; i < hertz; i++) {
    clock.now = (i * 1000) / hertz;
    if (!pacer.due(clock.now)) continue;
    pacer.drawn(clock.now);
    drawn += 1;
  }
  return drawn;
}

test("on a software rasteriser a light scene draws 10 frames a second, whatever the display's rate", () => {
  for (const hertz of [60, 75, 144]) {
    const clock = { now: 0 };
    const drawn = drawn_in_a_second(frame_pacer(fake_gl(() => 5, clock), true), clock, hertz);
    assert.ok(drawn >= 9 && drawn <= 11, `${hertz} Hz: ${drawn}`);
  }
  // Elsewhere every frame draws.
  const clock = { now: 0 };
  assert.equal(drawn_in_a_second(frame_pacer(fake_gl(() => 5, clock), false), clock, 60), 60);
});

test("a heavy scene leaves the software rasteriser at rest at least half the time", () => {
  for (const work of [40, 70, 150, 400]) {
    const clock = { now: 0 };
    let busy = 0;
    const gl = fake_gl(() => {
      busy += work;
      return work;
    }, clock);
    const drawn = drawn_in_a_second(frame_pacer(gl, true), clock, 60);
    assert.ok(drawn >= 1, `${work} ms: nothing drawn`);
    assert.ok(busy <= 500 + work, `${work} ms a frame: the rasteriser busy ${busy} ms of the second`);
  }
});

test("a beat of the scene's host carries the frames its document got; a few a beat is a scene drawing", () => {
  const from = (data) => read_scene_message({ source: "scene-runtime", type: "alive", ...data });
  assert.equal(from({ frames: 29 }).frames, 29);
  assert.equal(from({ frames: "29" }).frames, 0);
  assert.equal(from({}).frames, 0);
  assert.deepEqual([0, 1, 3, 4, 30, NaN, undefined].map(scene_draws), [false, false, false, true, true, false, false]);
});
