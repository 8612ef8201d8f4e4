import assert from "node:assert/strict";
import { test } from "node:test";

import { key_caps, speakable, spoken_shortcut } from "../../src/onboarding/keys.js";
import { catalog_matches, fold, label_colour, LABEL_PALETTE, shortcut_label } from "../../src/settings/labels.js";

test("shortcut labels of the settings page", () => {
  const cases = [
    ["ctrl+alt", false, "Ctrl + Alt"],
    ["ctrl+shift+KeyA", false, "Ctrl + Shift + A"],
    ["control+Digit1", false, "Ctrl + 1"],
    ["F8", false, "F8"],
    ["super+Space", false, "Win + Espacio"],
    ["meta+Backquote", true, "⌘ + º"],
    ["alt+CapsLock", false, "Alt + Bloq Mayús"],
    ["shift+Enter", false, "Shift + Enter"],
    ["ctrl+Tab", false, "Ctrl + Tab"],
    ["ctrl+Slash", false, "Ctrl + Slash"],
  ];
  for (const [text, mac, label] of cases) assert.equal(shortcut_label(text, mac), label, text);
});

test("label colours: trabajo and personal fixed, any other one of the last five, always the same", () => {
  assert.equal(label_colour("Trabajo"), "#2563eb");
  assert.equal(label_colour("trabajo"), "#2563eb");
  assert.equal(label_colour("Personal"), "#16a34a");
  assert.equal(label_colour("PERSONAL"), "#16a34a");
  // h = ((0 * 31 + 97) * 31 + 98) mod 2^32 = 3105 for "ab": 3105 mod 5 = 0.
  assert.equal(label_colour("ab"), LABEL_PALETTE[2]);
  // "Facultad": the hash wraps past 2^32 and lands on one colour every time.
  let h = 0;
  for (const char of "Facultad") h = (Math.imul(h, 31) + char.charCodeAt(0)) >>> 0;
  assert.equal(label_colour("Facultad"), LABEL_PALETTE[2 + (h % 5)]);
  assert.equal(label_colour("Facultad"), label_colour("Facultad"));
  for (const label of ["", "Casa", "Club", "ñandú"]) assert.ok(LABEL_PALETTE.slice(2).includes(label_colour(label)), label);
});

test("accent folding and the integrations search", () => {
  assert.equal(fold("Calendário ÑANDÚ"), "calendario nandu");
  const item = { name: "Google Calendar", slug: "googlecalendar", description: "Agendá reuniones", categories: ["Productividad"] };
  assert.ok(catalog_matches(item, "agenda"));
  assert.ok(catalog_matches(item, "  GOOGLE   productividád "));
  assert.ok(!catalog_matches(item, "google slack"));
  assert.ok(catalog_matches(item, ""));
});

test("key caps of the tour and the spoken shortcut", () => {
  assert.deepEqual(key_caps("ctrl+alt"), [
    { label: "Ctrl", word: "control" },
    { label: "Alt", word: "alt" },
  ]);
  assert.equal(spoken_shortcut("ctrl+alt"), "Control más Alt");
  assert.deepEqual(
    key_caps(" Shift + KeyD + Digit7 + space + capslock + meta "),
    [
      { label: "Shift", word: "mayús" },
      { label: "D", word: "tecla" },
      { label: "7", word: "tecla" },
      { label: "Espacio", word: "space" },
      { label: "Bloq", word: "bloq mayús" },
      { label: "Win", word: "windows" },
    ],
  );
  assert.deepEqual(key_caps("super", true), [{ label: "Cmd", word: "command" }]);
  assert.deepEqual(key_caps("option+F8"), [
    { label: "Option", word: "option" },
    { label: "f8", word: "" },
  ]);
  assert.equal(spoken_shortcut("ctrl+capslock+super"), "Control más Bloq Mayús más Windows");
  assert.equal(spoken_shortcut("cmd+enter"), "Comando más Enter");
});

test("a line loses parentheses and emoticon marks before it is spoken", () => {
  assert.equal(speakable("¡un gusto! (˶ᵔ ᵕ ᵔ˶)"), "¡un gusto!");
  assert.equal(speakable("ʕ•ᴥ•ʔ hola ツ"), "ʔ hola");
  assert.equal(speakable(" (nada) "), "");
});
