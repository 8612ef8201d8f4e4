// The island's rules without the DOM: the notch label, the greeting, the
// shortcut words and how long a card takes to shrink back into the notch.

export const HOLD_OPEN_MS = 600;
export const DRIVING_LABEL = "Manejando tu mouse · movelo para recuperar el control";

const STATE_LABELS = {
  listening: "Escuchando",
  processing: "Pensando",
  speaking: "Hablando",
  pointing: "Mostrándote",
};

// The notch's label: the driving notice, else the status text cleaned up,
// else the state's word (none at rest).
export function notch_label(state, status, driving) {
  if (driving) return DRIVING_LABEL;
  const text = String(status ?? "")
    .replace(/…$/, "")
    .trim();
  if (text) return text[0].toUpperCase() + text.slice(1);
  return STATE_LABELS[state] ?? null;
}

export function greeting(hour, name) {
  const part = hour < 6 ? "Buenas noches" : hour < 13 ? "Buen día" : hour < 20 ? "Buenas tardes" : "Buenas noches";
  const first = String(name ?? "")
    .trim()
    .split(/\s+/)[0];
  return first ? `${part}, ${first}.` : `${part}.`;
}

const KEY_WORDS = {
  ctrl: "Ctrl",
  control: "Ctrl",
  shift: "Shift",
  alt: "Alt",
  space: "Espacio",
  capslock: "Bloq Mayús",
  meta: "Win",
  super: "Win",
  cmd: "Cmd",
};

export function shortcut_label(combo) {
  return String(combo ?? "")
    .split("+")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => KEY_WORDS[part.toLowerCase()] ?? part.replace(/^Key/, ""))
    .join(" + ");
}

export function morph_to_notch_ms(height) {
  return Math.round(Math.min(340, 180 + Math.max(0, height - 80) * 0.35));
}

export function grow(rect, { left = 0, top = 0, right = 0, bottom = 0 }) {
  return { left: rect.left - left, top: rect.top - top, right: rect.right + right, bottom: rect.bottom + bottom };
}

// "12 mar" for a saved item's createdAt (seconds).
export function short_date(seconds) {
  return new Intl.DateTimeFormat("es-AR", { day: "numeric", month: "short" }).format(new Date(seconds * 1000));
}

export const KIND_WORDS = { scene: "Modelo 3D", render: "Imagen", draw: "Dibujo" };
