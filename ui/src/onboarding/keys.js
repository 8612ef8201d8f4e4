// Key caps of a shortcut (a large label and the small spoken word under it)
// and the shortcut's spoken form, which the relay hears.

export function key_caps(shortcut, mac = false) {
  return String(shortcut ?? "")
    .split("+")
    .map((part) => part.trim().toLowerCase())
    .filter(Boolean)
    .map((part) => {
      if (part === "ctrl" || part === "control") return { label: "Ctrl", word: "control" };
      if (part === "shift") return { label: "Shift", word: "mayús" };
      if (part === "alt") return { label: "Alt", word: "alt" };
      if (part === "option") return { label: "Option", word: "option" };
      if (part === "meta" || part === "super") return mac ? { label: "Cmd", word: "command" } : { label: "Win", word: "windows" };
      if (part === "cmd" || part === "command") return { label: "Cmd", word: "command" };
      if (part === "space") return { label: "Espacio", word: "space" };
      if (part === "capslock") return { label: "Bloq", word: "bloq mayús" };
      if (part === "enter") return { label: "Enter", word: "enter" };
      if (part === "tab") return { label: "Tab", word: "tab" };
      if (/^key[a-z]$/.test(part)) return { label: part.slice(3).toUpperCase(), word: "tecla" };
      if (/^digit[0-9]$/.test(part)) return { label: part.slice(5), word: "tecla" };
      return { label: part, word: "" };
    });
}

const SPOKEN = { Cmd: "Comando", Ctrl: "Control", Bloq: "Bloq Mayús", Win: "Windows" };

export function spoken_shortcut(shortcut, mac = false) {
  return key_caps(shortcut, mac)
    .map((cap) => SPOKEN[cap.label] ?? cap.label)
    .join(" más ");
}

// A line as the tour speaks it: without parentheses and emoticon marks.
export function speakable(text) {
  return String(text ?? "")
    .replace(/\([^)]*\)/g, "")
    .replace(/[ʕ•ᴥ٩۶✧¯\\_ツ/˶ᵔᵕ]/g, "")
    .trim();
}
