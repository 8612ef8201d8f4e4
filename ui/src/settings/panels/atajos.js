// The shortcuts panel: the push-to-talk and dictation key buttons, their
// recorder, and the dictation switch.

import { held_modifiers, is_modifier_key, shortcut_label } from "../labels.js";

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

  function recorder_key_down(event) {
    event.preventDefault();
    if (event.key === "Escape") {
      end_recording(null);
      return;
    }
    const held = held_modifiers(event);
    if (is_modifier_key(event.key)) {
      if (held.length > state.modifiers.length) state.modifiers = held;
      // Dictation is watched as modifiers only, so a key would never fire it.
      shortcut_hint.textContent =
        state.recording === "dictate"
          ? "Soltá para usar solo esas teclas."
          : "Soltá para usar solo esas teclas, o sumá otra tecla.";
      return;
    }
    if (state.recording === "dictate") return;
    const code = event.code;
    if (held.length === 0 && !/^F\d{1,2}$/.test(code)) return;
    end_recording([...held, code].join("+"));
  }

  function recorder_key_up(event) {
    event.preventDefault();
    // Only letting go of a modifier ends a modifier-only recording: the
    // release of a key dictation ignored is not the person's choice yet.
    if (!is_modifier_key(event.key)) return;
    if (state.modifiers.length >= 2) end_recording(state.modifiers.join("+"));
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
