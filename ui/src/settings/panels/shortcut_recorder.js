// The shortcut recorder's rules: what a key press or release does while a
// field (`pushToTalk` or `dictate`) is being recorded. `held` are the
// modifiers held now in the order ctrl, alt, shift, super; `modifiers` the
// largest set held so far.

// A press answers { end, combination } (combination null: cancelled),
// { modifiers, hint } while only modifiers are held, or null when ignored.
export function recorder_press(field, modifiers, { key, code, held, is_modifier }) {
  if (key === "Escape") return { end: true, combination: null };
  if (is_modifier) {
    return {
      modifiers: held.length > modifiers.length ? held : modifiers,
      // Dictation is watched as modifiers only, so a key would never fire it.
      hint:
        field === "dictate"
          ? "Soltá para usar solo esas teclas."
          : "Soltá para usar solo esas teclas, o sumá otra tecla.",
    };
  }
  if (field === "dictate") return null;
  if (held.length === 0 && !/^F\d{1,2}$/.test(code)) return null;
  return { end: true, combination: [...held, code].join("+") };
}

// A release answers the combination it ends the recording with, or null.
// Only letting go of a modifier ends a modifier-only recording: the release
// of a key dictation ignored is not the person's choice yet, and a single
// modifier is never a shortcut.
export function recorder_release(modifiers, { is_modifier }) {
  if (!is_modifier || modifiers.length < 2) return null;
  return modifiers.join("+");
}
