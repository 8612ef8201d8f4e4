// The settings record as the page holds it: read from the core, saved on
// every change, and rendered into every control after each read or save.
// Panels add their own drawing with `on_render`; switches made with
// `toggle` follow their key.

import { message_of } from "../../shared/dom.js";
import { SAVED } from "./toast.js";

const DEFAULT_ACCENT = "#1f6fe0";

export function create_settings_store({ document, h, invoke, state, toast, controls }) {
  const renderers = [];
  const switches = new Map(); // key -> input

  function render() {
    const s = state.settings;
    document.documentElement.style.setProperty("--accent", s.cursorColor || DEFAULT_ACCENT);
    for (const [key, input] of switches) input.checked = Boolean(s[key]);
    for (const draw of renderers) draw(s);
  }

  async function save(changes) {
    const before = state.settings;
    const merged = { ...before, ...changes };
    state.settings = merged;
    try {
      const saved = await invoke("save_settings", { settings: merged });
      state.settings = saved && typeof saved === "object" ? saved : merged;
      toast(SAVED);
    } catch (error) {
      state.settings = before;
      toast(message_of(error));
    }
    render();
  }

  async function read() {
    try {
      const read = await invoke("get_settings");
      if (read && typeof read === "object") state.settings = read;
    } catch {
      // The last record stays.
    }
    render();
  }

  function toggle(key) {
    const input = h("input", {
      type: "checkbox",
      role: "switch",
      on: { change: () => save({ [key]: input.checked }) },
    });
    switches.set(key, input);
    return controls.switch_box(input);
  }

  return { render, save, read, toggle, on_render: (draw) => renderers.push(draw) };
}
