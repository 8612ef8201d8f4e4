// The shortcuts panel: the push-to-talk and dictation key buttons, their
// recorder, and the dictation switch.

import { held_modifiers, is_modifier_key, shortcut_label } from "../labels.js";
import { recorder_press, recorder_release } from "./shortcut_recorder.js";

const SHORTCUT_HINT = "Tocá un atajo y apretá la combinación nueva. Esc cancela.";

export function create_atajos_panel(ctx) {
  const { h, state, mac, save, toggle } = ctx;
  const { row, button } = ctx.controls;

  const shortcut_hint = h("p", { class: "note hint" }, SHORTCUT_HINT);
  const key_buttons = {};
  const key_button = (field) => {
    const made = button("", () => start_recording_field(field), { class: "keys" });
    made.dataset.field = field;
    key_buttons[field] = made;
    return made;
  };
  const section = h(
    "section",
    {},
    row("Hablar", "Mantenelo apretado mientras hablás.", key_button("pushToTalk")),
    row("Escribir", "Para escribirme en vez de hablar.", h("span", { class: "fixed-keys" }, "Ctrl dos veces")),
    row(
      "Dictar",
      "Mantenelo, hablá y lo escribo donde tengas el cursor, en cualquier programa.",
      key_button("dictate"),
    ),
    row("Dictado activado", "Si lo apagás, el atajo de dictar no hace nada.", toggle("dictation")),
    shortcut_hint,
  );

  function start_recording_field(field) {
    state.recording = field;
    state.modifiers = [];
    ctx.render();
  }

  function end_recording(combination) {
    const field = state.recording;
    state.recording = null;
    state.modifiers = [];
    shortcut_hint.textContent = SHORTCUT_HINT;
    if (combination) save({ [field]: combination });
    else ctx.render();
  }

  const pressed = (event) => ({
    key: event.key,
    code: event.code,
    held: held_modifiers(event),
    is_modifier: is_modifier_key(event.key),
  });

  function recorder_key_down(event) {
    event.preventDefault();
    const step = recorder_press(state.recording, state.modifiers, pressed(event));
    if (!step) return;
    if (step.end) {
      end_recording(step.combination);
      return;
    }
    state.modifiers = step.modifiers;
    shortcut_hint.textContent = step.hint;
  }

  function recorder_key_up(event) {
    event.preventDefault();
    const combination = recorder_release(state.modifiers, pressed(event));
    if (combination) end_recording(combination);
  }

  function render(settings) {
    for (const [field, made] of Object.entries(key_buttons)) {
      const recording = state.recording === field;
      made.textContent = recording ? "apretá la combinación…" : shortcut_label(settings[field], mac);
      made.classList.toggle("recording", recording);
    }
  }

  return { section, render, recorder: { key_down: recorder_key_down, key_up: recorder_key_up } };
}
