import { test } from "node:test";
import assert from "node:assert/strict";

import { greeting, morph_to_notch_ms, notch_label, shortcut_label } from "../../src/overlay/island/island_rules.js";

test("shortcut words", () => {
  const cases = [
    ["ctrl+alt", "Ctrl + Alt"],
    ["ctrl+shift+KeyA", "Ctrl + Shift + A"],
    [" Control + space ", "Ctrl + Espacio"],
    ["capslock+meta+super+cmd", "Bloq Mayús + Win + Win + Cmd"],
    ["", ""],
  ];
  for (const [combo, text] of cases) assert.equal(shortcut_label(combo), text, combo);
});

test("greetings by the hour, with and without a name", () => {
  const cases = [
    [5, "Ana Prueba", "Buenas noches, Ana."],
    [6, "Ana Prueba", "Buen día, Ana."],
    [13, "", "Buenas tardes."],
    [20, "Ana", "Buenas noches, Ana."],
  ];
  for (const [hour, name, text] of cases) assert.equal(greeting(hour, name), text, String(hour));
});

test("a card shrinks into the notch in 180 to 340 ms by its height", () => {
  assert.deepEqual([40, 80, 400, 600].map(morph_to_notch_ms), [180, 180, 292, 340]);
});

test("the notch label: driving, the status text, the state's word", () => {
  assert.equal(notch_label("idle", "", false), null);
  assert.equal(notch_label("listening", "", false), "Escuchando");
  assert.equal(notch_label("processing", "mirando…", false), "Mirando");
  assert.equal(notch_label("pointing", "", true), "Manejando tu mouse · movelo para recuperar el control");
});
