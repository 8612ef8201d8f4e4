import assert from "node:assert/strict";
import { test } from "node:test";

import { recorder_press, recorder_release } from "../../src/settings/panels/shortcut_recorder.js";

const MODIFIER_HINT = "Soltá para usar solo esas teclas, o sumá otra tecla.";
const DICTATION_HINT = "Soltá para usar solo esas teclas.";
const press = (key, code, held = []) => ({
  key,
  code,
  held,
  is_modifier: ["Control", "Shift", "Alt", "Meta"].includes(key),
});

test("a key press while recording: cancel, keep modifiers, save a combination or ignore", () => {
  const ends = (combination) => ({ end: true, combination });
  const holds = (modifiers, hint = MODIFIER_HINT) => ({ modifiers, hint });
  const cases = [
    ["Escape cancels", "pushToTalk", ["ctrl"], press("Escape", "Escape", ["ctrl", "alt"]), ends(null)],
    ["a modifier grows the set", "pushToTalk", ["ctrl"], press("Alt", "AltLeft", ["ctrl", "alt"]), holds(["ctrl", "alt"])],
    ["fewer keep the larger set", "pushToTalk", ["ctrl", "alt"], press("Shift", "ShiftLeft", ["shift"]), holds(["ctrl", "alt"])],
    ["dictation: modifiers only", "dictate", [], press("Control", "ControlLeft", ["ctrl"]), holds(["ctrl"], DICTATION_HINT)],
    ["modifiers and a key", "pushToTalk", ["ctrl", "shift"], press("a", "KeyA", ["ctrl", "shift"]), ends("ctrl+shift+KeyA")],
    ["a function key alone", "pushToTalk", [], press("F8", "F8"), ends("F8")],
    ["F12 alone", "pushToTalk", [], press("F12", "F12"), ends("F12")],
    ["a letter alone is ignored", "pushToTalk", [], press("a", "KeyA"), null],
    ["F123 is no function key", "pushToTalk", [], press("x", "F123"), null],
    ["dictation ignores a key", "dictate", ["ctrl", "shift"], press("d", "KeyD", ["ctrl", "shift"]), null],
  ];
  for (const [what, field, modifiers, event, expected] of cases) {
    assert.deepEqual(recorder_press(field, modifiers, event), expected, what);
  }
});

test("a key release ends a recording only for two or more modifiers let go", () => {
  const cases = [
    [["ctrl", "alt"], press("Alt", "AltLeft"), "ctrl+alt"],
    [["ctrl", "alt", "shift"], press("Control", "ControlLeft"), "ctrl+alt+shift"],
    [["ctrl"], press("Control", "ControlLeft"), null],
    [[], press("Shift", "ShiftLeft"), null],
    // The release of a key dictation ignored is not the person's choice.
    [["ctrl", "shift"], press("d", "KeyD"), null],
  ];
  for (const [modifiers, event, expected] of cases) {
    assert.equal(recorder_release(modifiers, event), expected, JSON.stringify([modifiers, event.key]));
  }
});
