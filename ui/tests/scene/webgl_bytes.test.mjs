// The bytes a scene's WebGL objects hold, counted from the calls that make
// them, and the ledger that refuses an ask past the scene's budget.

import { test } from "node:test";
import assert from "node:assert/strict";

import {
  WEBGL_BUDGET_BYTES,
  image_bytes,
  mipmap_bytes,
  storage_bytes,
  texel_bytes,
  webgl_ledger,
} from "../../src/scene/webgl_bytes.js";

const GL = {
  TEXTURE_2D: 0x0de1, TEXTURE_3D: 0x806f, TEXTURE_2D_ARRAY: 0x8c1a, TEXTURE_CUBE_MAP: 0x8513,
  RGBA: 0x1908, RGB: 0x1907, LUMINANCE: 0x1909, RGBA8: 0x8058, RGBA32F: 0x8814, RGB32F: 0x8815, R8: 0x8229,
  DEPTH24_STENCIL8: 0x88f0, DEPTH_COMPONENT16: 0x81a5, UNSIGNED_BYTE: 0x1401, FLOAT: 0x1406, HALF_FLOAT: 0x140b,
  UNSIGNED_SHORT_5_6_5: 0x8363,
};

test("a texel's bytes by its format, three channels counted as four, unknown formats not counted", () => {
  const cases = [
    [[GL.RGBA32F], 16],
    [[GL.RGB32F], 16],
    [[GL.RGBA8], 4],
    [[GL.R8], 1],
    [[GL.DEPTH24_STENCIL8], 4],
    [[GL.DEPTH_COMPONENT16], 2],
    [[GL.RGBA, GL.RGBA, GL.UNSIGNED_BYTE], 4],
    [[GL.RGB, GL.RGB, GL.UNSIGNED_BYTE], 4],
    [[GL.RGBA, GL.RGBA, GL.FLOAT], 16],
    [[GL.RGBA, GL.RGBA, GL.HALF_FLOAT], 8],
    [[GL.LUMINANCE, GL.LUMINANCE, GL.UNSIGNED_BYTE], 1],
    [[GL.RGB, GL.RGB, GL.UNSIGNED_SHORT_5_6_5], 4],
    [[GL.RGBA, GL.RGBA, 0x1234], null],
    [[0x1234], null],
  ];
  for (const [args, bytes] of cases) assert.equal(texel_bytes(...args), bytes, args.map((a) => a.toString(16)).join(" "));
});

test("storage counts every level and face; a mipmap chain what it adds", () => {
  // The ask that must be refused at once: 2 GiB, past the budget alone.
  const huge = storage_bytes(GL.TEXTURE_2D, 1, 16384, 8192, 1, 16);
  assert.equal(huge, 2 * 1024 ** 3);
  assert.ok(huge > WEBGL_BUDGET_BYTES);
  assert.equal(storage_bytes(GL.TEXTURE_2D, 3, 4, 4, 1, 4), (16 + 4 + 1) * 4);
  assert.equal(storage_bytes(GL.TEXTURE_CUBE_MAP, 1, 8, 8, 1, 4), 6 * 64 * 4);
  assert.equal(storage_bytes(GL.TEXTURE_3D, 2, 4, 4, 4, 1), 64 + 8);
  assert.equal(storage_bytes(GL.TEXTURE_2D_ARRAY, 2, 4, 4, 4, 1), 64 + 16);
  assert.equal(storage_bytes(GL.TEXTURE_2D, 1, -1, 4, 1, 4), null);
  assert.equal(mipmap_bytes(GL.TEXTURE_2D, 4, 4, 1, 4), (4 + 1) * 4);
  assert.equal(mipmap_bytes(GL.TEXTURE_3D, 2, 2, 2, 1), 1);
  assert.equal(image_bytes(2048, 2048, 1, 4), 16 << 20);
  assert.equal(image_bytes(Number.NaN, 1, 1, 4), null);
});

test("the ledger refuses past the budget and counts an image asked again once, at its larger size", () => {
  const ledger = webgl_ledger(100);
  const [a, b] = [{}, {}];
  assert.equal(ledger.ask(a, 0, 60), true);
  assert.equal(ledger.ask(b, 0, 50), false, "past the budget");
  assert.equal(ledger.used, 60);
  assert.equal(ledger.ask(a, 0, 20), true, "smaller again: the old size may stay");
  assert.equal(ledger.used, 60);
  assert.equal(ledger.ask(a, 0, 90), true);
  assert.equal(ledger.used, 90);
  assert.equal(ledger.ask(a, 1, 20), false, "another level past it");
  assert.equal(ledger.ask(b, 0, -1), false);
  assert.equal(ledger.ask(b, 0, Number.NaN), false);
  assert.equal(ledger.used, 90);
});

test("a deleted object is counted while a container it is attached to, unbound at the deletion, lives", () => {
  const cases = [
    // [what happens, bytes still counted]
    [(l, o) => l.remove(o), 0],
    [(l, o, vao) => { l.attach(o, vao); l.remove(o); }, 40],
    [(l, o, vao) => { l.attach(o, vao); l.remove(o, [vao]); }, 0],
    [(l, o, vao) => { l.attach(o, vao); l.remove(o); l.remove_container(vao); }, 0],
    [(l, o, vao, fbo) => { l.attach(o, vao); l.attach(o, fbo); l.remove(o); l.remove_container(vao); }, 40],
    [(l, o, vao) => { l.attach(o, vao); l.remove_container(vao); }, 40],
  ];
  for (const [happens, left] of cases) {
    const ledger = webgl_ledger(100);
    const object = {};
    ledger.ask(object, 0, 40);
    happens(ledger, object, { vao: true }, { framebuffer: true });
    assert.equal(ledger.used, left, happens.toString());
  }
  // What it let go is free for the next ask.
  const ledger = webgl_ledger(100);
  const first = {};
  ledger.ask(first, 0, 80);
  ledger.remove(first);
  assert.equal(ledger.ask({}, 0, 80), true);
});
