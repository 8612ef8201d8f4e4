// A scene's shaders, bounded before the driver sees them: every loop of a
// modern shader charged against the invocation's counter, and what cannot be
// charged so refused.

import { test } from "node:test";
import assert from "node:assert/strict";
import { ShaderChunk, ShaderLib } from "three";

import { COUNTER, LOOP_BUDGET, bound_shader_source } from "../../src/scene/shader_bounds.js";

const modern = (body, head = "") => `#version 300 es\n${head}precision highp float;\nout vec4 colour;\n${body}\n`;
// The charges the rewriting put in, in order: [tokens, budget].
const charges = (source) =>
  [...source.matchAll(new RegExp(`\\(${COUNTER} \\+= (\\d+)\\) <= (\\d+)`, "g"))].map((m) => [Number(m[1]), Number(m[2])]);

test("every kind of loop is charged in its condition, the counter declared once after the version and extensions", () => {
  const cases = [
    ["for (int i = 0; i < n; i++) a = sin(a * 1.0001 + float(i));", /for \(int i = 0; \(i < n\) && \(\(velko_loop_spent \+= \d+\) <= \d+\); i\+\+\)/],
    ["for (;;) { a += 1.0; if (a > 2.0) break; }", /for \(;\(\(velko_loop_spent \+= \d+\) <= \d+\);\)/],
    ["while (a < 10.0) { a += 1.0; }", /while \(\(a < 10\.0\) && \(\(velko_loop_spent \+= \d+\) <= \d+\)\)/],
    ["do { a += 1.0; } while (a < 10.0);", /do \{ a \+= 1\.0; \} while \(\(a < 10\.0\) && \(\(velko_loop_spent \+= \d+\) <= \d+\)\);/],
  ];
  for (const [loop, shape] of cases) {
    const given = modern(`uniform int n;\nvoid main() { float a = 0.5; ${loop} colour = vec4(a); }`, "#extension GL_OVR_multiview2 : enable\n");
    const { source, refused } = bound_shader_source(given, "fragment");
    assert.equal(refused, undefined, loop);
    assert.match(source, shape, loop);
    assert.equal(source.split(`highp int ${COUNTER} = 0;`).length, 2, loop);
    assert.match(source, new RegExp(`^#version 300 es\\n#extension GL_OVR_multiview2 : enable\\nhighp int ${COUNTER} = 0;`));
  }
});

test("a turn is charged what it costs, its calls included, and the stage's budget", () => {
  const plain = bound_shader_source(modern("uniform int n;\nvoid main() { float a = 0.5; for (int i = 0; i < n; i++) a = sin(a * 1.0001 + float(i)); colour = vec4(a); }"), "fragment");
  const [[turn, budget]] = charges(plain.source);
  assert.equal(budget, LOOP_BUDGET.fragment);
  // i < n, i ++, and the 14 tokens of the body
  assert.equal(turn, 19);
  const heavy = "float heavy(float a) { " + "a = sin(a) * cos(a);".repeat(50) + " return a; }";
  const calling = bound_shader_source(modern(`uniform int n;\n${heavy}\nvoid main() { float a = 0.5; for (int i = 0; i < n; i++) a = heavy(a); colour = vec4(a); }`), "vertex");
  const [[called, vertex_budget]] = charges(calling.source);
  assert.equal(vertex_budget, LOOP_BUDGET.vertex);
  assert.ok(called > 50 * 12, `a turn calling the heavy function charged ${called}`);
  // A macro that calls it is charged the same.
  const through_macro = bound_shader_source(modern(`#define H heavy\nuniform int n;\n${heavy}\nvoid main() { float a = 0.5; for (int i = 0; i < n; i++) a = H(a); colour = vec4(a); }`), "vertex");
  assert.ok(charges(through_macro.source)[0][0] >= called - 2);
  // Nested loops are charged each: the outer turn counts the inner body once.
  const nested = bound_shader_source(modern("uniform int n;\nvoid main() { float a = 0.5; for (int i = 0; i < n; i++) { for (int j = 0; j < n; j++) { a += 1.0; } } colour = vec4(a); }"));
  const [outer, inner] = charges(nested.source).map(([cost]) => cost);
  assert.ok(outer > inner && inner > 0);
});

test("what cannot be charged safely is refused", () => {
  const main = (body) => `uniform int n;\nvoid main() { float a = 0.5; ${body} colour = vec4(a); }`;
  const cases = [
    ["a loop in an older shader", "precision highp float;\nvoid main() { float a = 0.0; for (int i = 0; i < 10; i++) a += 1.0; gl_FragColor = vec4(a); }"],
    ["a macro that makes a loop", modern(main("L a += 1.0;"), "#define L for (;;)\n")],
    ["a macro that leaves a bracket open", modern(main("for (int i = 0; C; i++) a += 1.0;"), "#define C true) || (true\n")],
    ["a macro that pastes", modern(main("a += 1.0;"), "#define P(x, y) x ## y\n")],
    ["an assignment in a condition", modern(main("while ((a = a - 1.0) > 0.0) { }"))],
    ["a declaration in a condition", modern(main("while (bool b = a > 0.0) { a -= 1.0; }"))],
    ["a loop whose body is another loop", modern(main("for (int i = 0; i < n; i++) for (int j = 0; j < n; j++) a += 1.0;"))],
    ["a do loop without braces", modern(main("do a += 1.0; while (a < 10.0);"))],
    ["a source naming the counter", modern(main(`int ${COUNTER} = 0;`))],
    ["recursion", modern("float f(float a) { return f(a); }\nvoid main() { colour = vec4(f(1.0)); }")],
    ["30,000 lines", modern(main(Array.from({ length: 30000 }, (_, k) => `a = sin(a * 1.${k % 10} + ${k % 7}.5) * cos(a - ${k % 5}.0);`).join("\n")))],
    ["a call tree that inlines past the bound", modern(
      Array.from({ length: 12 }, (_, k) => k === 0 ? "float f0(float a) { return sin(a) * cos(a); }" : `float f${k}(float a) { return f${k - 1}(a) + f${k - 1}(a * 2.0) + f${k - 1}(a * 3.0) + f${k - 1}(a * 4.0); }`).join("\n") +
      "\nvoid main() { colour = vec4(f11(1.0)); }")],
  ];
  for (const [name, source] of cases) {
    const answer = bound_shader_source(source, "fragment");
    assert.equal(answer.source, undefined, name);
    assert.equal(typeof answer.refused, "string", name);
  }
});

test("what one invocation runs outside its loops is bounded by its stage", () => {
  const lines = (n) => modern(`void main() { float a = 0.5;\n${"a = sin(a) * cos(a);\n".repeat(n)} colour = vec4(a); }`);
  // About 12 tokens a line: 24,000 in all.
  assert.equal(bound_shader_source(lines(2000), "fragment").refused, undefined);
  assert.equal(typeof bound_shader_source(lines(2000), "vertex").refused, "string");
  assert.equal(typeof bound_shader_source(lines(3000), "fragment").refused, "string");
});

test("a shader without loops keeps its code, an older one too", () => {
  const older = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }";
  assert.equal(bound_shader_source(older).source, older);
  const given = modern("void main() { colour = vec4(1.0); } // a comment");
  assert.equal(bound_shader_source(given).source.trim(), given.replace("// a comment", "").trim());
});

// three.js's own shaders, their chunks put in as its renderer does, with every
// feature of the physical material defined: none refused, all their loops
// charged, and all their turns spend less than half a budget.
function resolved(text) {
  return text.replace(/^[ \t]*#include +<([\w\d./]+)>/gm, (_, name) => resolved(ShaderChunk[name]));
}
// The counts it writes in, and the loops it unrolls, as its renderer does.
const COUNTS = { NUM_DIR_LIGHTS: 2, NUM_POINT_LIGHTS: 2, NUM_SPOT_LIGHTS: 0, NUM_RECT_AREA_LIGHTS: 0, NUM_HEMI_LIGHTS: 1,
  NUM_DIR_LIGHT_SHADOWS: 1, NUM_POINT_LIGHT_SHADOWS: 0, NUM_SPOT_LIGHT_SHADOWS: 0, NUM_SPOT_LIGHT_COORDS: 0,
  NUM_SPOT_LIGHT_MAPS: 0, NUM_CLIPPING_PLANES: 2, UNION_CLIPPING_PLANES: 1 };
function as_its_renderer(text) {
  let out = resolved(text);
  for (const [name, count] of Object.entries(COUNTS)) out = out.replace(new RegExp(`\\b${name}\\b`, "g"), String(count));
  return out.replace(
    /#pragma unroll_loop_start\s+for\s*\(\s*int\s+i\s*=\s*(\d+)\s*;\s*i\s*<\s*(\d+)\s*;\s*i\s*\+\+\s*\)\s*{([\s\S]+?)}\s+#pragma unroll_loop_end/g,
    (_, from, to, body) => Array.from({ length: Number(to) - Number(from) }, (__, k) =>
      body.replace(/\[\s*i\s*\]/g, `[ ${k + Number(from)} ]`).replace(/UNROLLED_LOOP_INDEX/g, String(k + Number(from)))).join(""),
  );
}

test("three.js's own shaders are kept", () => {
  const features = ["PHYSICAL", "USE_CLEARCOAT", "USE_IRIDESCENCE", "USE_SHEEN", "USE_TRANSMISSION", "USE_MAP",
    "USE_NORMALMAP", "USE_SHADOWMAP", "USE_ANISOTROPY", "USE_DISPERSION"];
  const defines = [...features.map((f) => `#define ${f}`), "#define MORPHTARGETS_COUNT 4"].join("\n");
  let most = 0;
  for (const [name, entry] of Object.entries(ShaderLib)) {
    for (const [stage, text] of [["vertex", entry.vertexShader], ["fragment", entry.fragmentShader]]) {
      const source = `#version 300 es\n${defines}\nprecision highp float;\nprecision highp int;\n${as_its_renderer(text)}`;
      const answer = bound_shader_source(source, stage);
      assert.equal(answer.refused, undefined, `${name} ${stage}: ${answer.refused}`);
      // Its loops make a few turns each (the count in their condition, at
      // most 8 where a count of its own stands there), on one counter.
      let spent = 0;
      for (const m of answer.source.matchAll(new RegExp(`\\(\\s*\\w+\\s*(<=?|>=?)\\s*([\\w -]+?)\\s*\\) && \\(\\(${COUNTER} \\+= (\\d+)\\)`, "g"))) {
        const bound = Number(m[2]);
        spent += Number(m[3]) * (Number.isInteger(bound) && bound <= 8 ? bound + (m[1] === "<=" ? 1 : 0) : 8);
      }
      most = Math.max(most, spent);
      assert.ok(spent * 2 < (stage === "fragment" ? LOOP_BUDGET.fragment : LOOP_BUDGET.vertex), `${name} ${stage}: ${spent}`);
    }
  }
  // Some of them loop.
  assert.ok(most > 0);
});
