// The visual blocks read from answers, the note board's layout, the scene
// runtime's label rules and the scene frame's document, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import rough from "roughjs";

import { NoteLayout, fit_text, format_amount, lenient, marker_colour } from "../../src/overlay/cards/note_layout.js";
import { SCENE_CSP, read_scene_message, scene_srcdoc } from "../../src/overlay/cards/scene_frame.js";
import { scene_history_line, scene_ticker_text } from "../../src/overlay/cards/visual.js";
import {
  extract_json_objects,
  has_unfinished_visual,
  note_body,
  parse_note_header,
  parse_visual,
} from "../../src/overlay/cards/visual_parse.js";
import { centre_duplicates, clean_label, layout_labels, tag_text } from "../../src/scene/scene_layout.js";

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures");
const SVG = '<svg viewBox="0 0 10 10"><rect width="5" height="5"/></svg>';

test("parse_visual: note, then drawing with SVG, then render, then scene, whatever their places", () => {
  const cases = [
    [`[RENDER:gato]un gato[/RENDER] [DRAW:casa]${SVG}[/DRAW]`, { kind: "draw", title: "casa", svg: SVG }],
    [
      "[DRAW:casa] no es svg [/DRAW] [RENDER: gato | Partes ]un gato\nnegro[/RENDER]",
      { kind: "render", title: "gato", description: "un gato\nnegro", parts: true },
    ],
    ["[RENDER:gato]  [/RENDER][SCENE: motor ] un motor [/SCENE]", { kind: "scene", title: "motor", brief: "un motor" }],
    [`[DRAW:a]${SVG}[/DRAW][NOTE:Plan]{"k":"box"}[/NOTE]`, { kind: "note", title: "Plan" }],
    ["[RENDER:gato|otra]un gato[/RENDER]", { kind: "render", title: "gato", description: "un gato", parts: false }],
    ["[NOTE:Plan]{} sin cerrar", null],
    ["nada que mostrar", null],
  ];
  for (const [text, expected] of cases) {
    const found = parse_visual(text);
    if (expected?.kind === "note") assert.deepEqual(found, { ...expected, text }, text);
    else assert.deepEqual(found, expected, text);
  }
  assert.equal(has_unfinished_visual("Mirá [DRAW:casa]<svg"), true);
  assert.equal(has_unfinished_visual(`[DRAW:casa]${SVG}[/DRAW]`), false);
  assert.equal(has_unfinished_visual("sin bloques"), false);
});

test("NOTE headers: |7 makes three cards, |x and none one; the end is after the header", () => {
  const cases = [
    ["[NOTE:Plan|7]", { title: "Plan", cards: 3, end: 13 }],
    ["[NOTE:Plan]", { title: "Plan", cards: 1, end: 11 }],
    ["[NOTE:Plan|x]", { title: "Plan", cards: 1, end: 13 }],
    ["ya [NOTE: Plan |0|y]", { title: "Plan", cards: 1, end: 20 }],
    ["[NOTE:Plan", null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parse_note_header(text), expected, text);
});

test("extract_json_objects: a trailing comma is forgiven, a bad object skipped, an unfinished one left", () => {
  const text = '{"k":"box","x":1,} {"k":"box", x: 2} {"k":"text","t":"a } b \\" {"} [{"card":"A"},{"card":"B"}] } {"k":"line"';
  assert.deepEqual(extract_json_objects(text), [
    { k: "box", x: 1 },
    { k: "text", t: 'a } b " {' },
    { card: "A" },
    { card: "B" },
  ]);
  assert.deepEqual(extract_json_objects('{"t":[1,2,],}'), [{ t: [1, 2] }]);
});

const layout = (cards = 1) => new NoteLayout({ cards, marker: marker_colour("#1f6fe0"), generator: rough.generator() });

test("lenient numbers: text is read, junk takes the default, and a crossed range keeps its maximum", () => {
  assert.equal(lenient("12.5", 3, 0, 100), 12.5);
  assert.equal(lenient("x", 3, 0, 100), 3);
  assert.equal(lenient(500, 3, 0, 100), 100);
  assert.equal(lenient(100, 50, 24, 20), 20);
  const board = layout();
  const [card, box] = board.add({ k: "box", x: 340, w: 200, t: "hola" });
  assert.equal(card.type, "card", "an element before any card opens an untitled one");
  assert.equal(card.title, null);
  assert.equal(box.label.x, 350, "the label is centred in a box 20 wide at x 340");
  assert.equal(board.add({ card: "B" }).length, 0, "a second card past a one-card board is not drawn");
  assert.deepEqual(board.add({ k: "box" }), []);
  assert.deepEqual(layout().add({ k: "desconocido" }), []);
});

test("bars [5, -12]: both upward, heights in proportion, labelled 5 and -12", () => {
  const board = layout();
  const steps = board.add({ k: "bars", v: [5, -12, "x"], t: ["a", "b"] }).slice(1);
  const bars = steps.filter((step) => step.type === "shape").slice(1);
  assert.deepEqual(
    bars.map((bar) => bar.label.lines[0]),
    ["5", "-12"],
  );
  // y 20, h 200: the base at 220 and the tallest bar (h - 22) 178 high.
  const tops = bars.map((bar) => bar.label.y + 5);
  assert.deepEqual(tops, [220 - (5 / 12) * 178, 220 - 178]);
  assert.ok(tops.every((top) => top < 220));
});

test("format_amount and fit_text", () => {
  assert.deepEqual([1234567, 25000, 7.25, 950, -12, 12000000].map(format_amount), [
    "1,2 M",
    "25 mil",
    "7,3",
    "950",
    "-12",
    "12 M",
  ]);
  assert.deepEqual(fit_text("hola mundo", 200, 15, 3), { lines: ["hola mundo"], size: 15 });
  assert.deepEqual(fit_text("una frase algo larga para una caja", 100, 15, 3), {
    lines: ["una frase", "algo larga", "para una caja"],
    size: 15,
  });
  const fitted = fit_text("una frase bastante larga para una caja angosta", 80, 15, 3);
  assert.ok(fitted.size < 15 && fitted.lines.length <= 3, JSON.stringify(fitted));
  const hopeless = fit_text("palabras ".repeat(40), 60, 15, 2);
  assert.deepEqual([hopeless.size, hopeless.lines.length], [11, 2]);
  assert.equal(marker_colour("no es un color"), "#ce4145");
});

test("the board of a committed NOTE answer draws the committed shapes", () => {
  const text = readFileSync(path.join(fixtures, "note_answer.txt"), "utf8");
  const header = parse_note_header(text);
  const board = layout(header.cards);
  const steps = extract_json_objects(note_body(text, header).body).flatMap((object) => board.add(object));
  const golden = JSON.parse(readFileSync(path.join(fixtures, "note_answer.shapes.json"), "utf8"));
  assert.deepEqual(JSON.parse(JSON.stringify(steps)), golden);
});

test("scene labels: the model's own numbers go, the tags number themselves", () => {
  const cases = [
    ["3. Turbina", "Turbina"],
    ["  12) eje ", "eje"],
    ["2 - rotor", "rotor"],
    ["4: aspa", "aspa"],
    ["5 · base", "base"],
    ["V8 motor", "V8 motor"],
    ["", ""],
  ];
  for (const [given, cleaned] of cases) assert.equal(clean_label(given), cleaned, given);
  assert.equal(tag_text(0, clean_label("3. Turbina")), "1 · Turbina");
});

test("three labels at the model's centre leave the first; others stay", () => {
  const points = [
    { x: 0, y: 0, z: 0.001 },
    { x: 1, y: 0, z: 0 },
    { x: 0.005, y: 0, z: 0 },
    { x: 0, y: -0.01, z: 0 },
  ];
  assert.deepEqual(centre_duplicates(points, 1), [3, 2]);
});

test("label layout: a tall spread goes to side columns, a wide one above and below", () => {
  const tall = layout_labels(
    [
      { x: 300, y: 100, width: 90 },
      { x: 320, y: 300, width: 90 },
      { x: 330, y: 500, width: 90 },
    ],
    640,
    600,
  );
  assert.equal(tall.kind, "sides");
  assert.deepEqual(
    tall.placed.map((p) => [p.side, p.x]),
    [
      ["left", 16],
      ["right", 640 - 90 - 16],
      ["right", 640 - 90 - 16],
    ],
  );
  const wide = layout_labels(
    [
      { x: 100, y: 300, width: 80 },
      { x: 300, y: 310, width: 80 },
      { x: 110, y: 290, width: 80 },
    ],
    640,
    600,
  );
  assert.equal(wide.kind, "rows");
  // Sorted by x: 100 above, 110 below, 300 above.
  assert.deepEqual(
    wide.placed.map((p) => p.side),
    ["above", "above", "below"],
  );
  assert.equal(wide.placed[0].y, 300 - 0.24 * 600);
  assert.equal(wide.placed[2].y, 290 + 0.24 * 600);
  // A tag that would overlap its row's previous one moves right after it.
  const crowded = layout_labels(
    [
      { x: 100, y: 300, width: 120 },
      { x: 105, y: 300, width: 80 },
      { x: 150, y: 300, width: 120 },
    ],
    640,
    600,
  );
  assert.equal(crowded.placed[2].x, 40 + 120 + 10);
});

test("the scene document: the exact content policy, and closing script tags in any case escaped in both scripts", () => {
  const doc = scene_srcdoc('const r = "</SCRIPT>";', 'function build(){ const s = "</script><b>"; }');
  assert.ok(
    doc.includes(`<meta http-equiv="Content-Security-Policy" content="${SCENE_CSP}">`),
    "the policy meta element",
  );
  assert.equal(SCENE_CSP, "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:");
  assert.equal(/<\/script/i.test(doc.replace(/<\/script>\n/g, "")), false, doc);
  assert.ok(doc.includes('const r = "<\\/SCRIPT>";'));
  assert.ok(doc.includes('const s = "<\\/script><b>";'));
  assert.ok(doc.includes('"use strict";'));
  assert.ok(doc.trimEnd().endsWith(";runScene(build);</script>\n</body></html>"));
});

test("the frame's messages: only the runtime's, with fields of the right kind", () => {
  const from = (data) => read_scene_message({ source: "scene-runtime", ...data });
  assert.deepEqual(from({ type: "ready", parts: ["a", 2, "b", ...Array(9).fill("c")] }).parts, [
    "a",
    "b",
    ...Array(6).fill("c"),
  ]);
  // A label as long as a book enters neither the card nor the history whole.
  assert.deepEqual(from({ type: "ready", parts: ["1. " + "x".repeat(200000), "2. Tapa"] }).parts, [
    "1. " + "x".repeat(77),
    "2. Tapa",
  ]);
  assert.equal(from({ type: "error", message: "x".repeat(400) }).message.length, 300);
  assert.deepEqual(from({ type: "focused", found: true, x: 3, y: 4 }).point, { x: 3, y: 4 });
  assert.equal(from({ type: "focused", found: true, x: "3", y: 4 }).point, null);
  assert.equal(from({ type: "focused", found: false }).point, null);
  assert.equal(from({ type: "snapshot", image: "data:image/jpeg;base64,AA" }).image, null);
  assert.equal(from({ type: "snapshot", image: "data:image/png;base64,AA" }).image, "data:image/png;base64,AA");
  assert.equal(from({ type: "otra" }), null);
  assert.equal(read_scene_message({ type: "ready", parts: [] }), null);
  assert.equal(read_scene_message("ready"), null);
});

test("scene texts: the ticker and the history line", () => {
  assert.deepEqual([0, 2, 3, 40, 41].map(scene_ticker_text), [
    "armando el modelo 3D…",
    "armando el modelo 3D…",
    "armando el modelo 3D… 3 s",
    "armando el modelo 3D… 40 s",
    "armando el modelo 3D… 41 s (es grande, ya casi)",
  ]);
  assert.equal(
    scene_history_line("motor", ["pistón", "biela"]),
    "(te mostré un modelo 3D de motor con estas partes numeradas: pistón, biela)",
  );
});
