// Texts of the settings page that follow rules: shortcut labels, the colour
// of an account label, accent folding for the integrations search.

export function shortcut_label(text, mac = false) {
  return String(text ?? "")
    .split("+")
    .filter((part) => part !== "")
    .map((part) => {
      const lower = part.toLowerCase();
      if (lower === "ctrl" || lower === "control") return "Ctrl";
      if (lower === "shift") return "Shift";
      if (lower === "alt") return "Alt";
      if (lower === "super" || lower === "cmd" || lower === "meta") return mac ? "⌘" : "Win";
      if (/^Key./.test(part)) return part.slice(3);
      if (/^Digit./.test(part)) return part.slice(5);
      const named = { Space: "Espacio", Enter: "Enter", Backquote: "º", Tab: "Tab", CapsLock: "Bloq Mayús" };
      return named[part] ?? part;
    })
    .join(" + ");
}

// Lower case without accents: Unicode decomposition, combining marks dropped.
export function fold(text) {
  return String(text ?? "")
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "");
}

export const LABEL_PALETTE = ["#2563eb", "#16a34a", "#9333ea", "#ea580c", "#db2777", "#0891b2", "#ca8a04"];

export function label_colour(label) {
  const folded = fold(label);
  if (folded === "trabajo") return LABEL_PALETTE[0];
  if (folded === "personal") return LABEL_PALETTE[1];
  let h = 0;
  for (const char of String(label ?? "")) {
    for (let i = 0; i < char.length; i++) h = (Math.imul(h, 31) + char.charCodeAt(i)) >>> 0;
  }
  return LABEL_PALETTE[2 + (h % 5)];
}

// Whether an item of the app catalog matches every word of the query.
export function catalog_matches(item, query) {
  const words = fold(query).split(/\s+/).filter(Boolean);
  const text = fold(
    [item.name, item.slug, item.description, ...(Array.isArray(item.categories) ? item.categories : [])].join(" "),
  );
  return words.every((word) => text.includes(word));
}

const MODIFIER_ORDER = ["ctrl", "alt", "shift", "super"];

export function held_modifiers(event) {
  const held = { ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, super: event.metaKey };
  return MODIFIER_ORDER.filter((name) => held[name]);
}

export const is_modifier_key = (key) => ["Control", "Shift", "Alt", "Meta", "OS"].includes(key);
