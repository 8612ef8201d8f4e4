// The settings window's panel opening and closing: its animation phases, the
// "settings-panel" event, and what closes it (Escape, the close button,
// focus loss).

const FOCUS_GRACE_MS = 600;
const OPEN_MS = 280;
const CLOSE_WAIT_MS = 280;
const HIDE_AFTER_MS = 30;

// hooks: read_settings, show_user, pick (a panel by id), is_panel,
// on_close (what stops when the page closes), recorder ({ key_down, key_up }
// while a shortcut is being recorded).
export function create_page_window({ bridge, window, document, $, state, now, sleep, local_storage }, hooks) {
  const panel_box = $(".panel");

  async function open() {
    state.opened_at = now();
    state.closing = false;
    panel_box.dataset.phase = "hidden";
    void panel_box.offsetWidth;
    panel_box.dataset.phase = "opening";
    window.setTimeout(() => {
      if (panel_box.dataset.phase === "opening") panel_box.dataset.phase = "open";
    }, OPEN_MS);
    bridge.emit("settings-panel", true).catch(() => {});
    await hooks.read_settings();
    hooks.show_user();
    const wanted = local_storage.get("abrir-panel");
    local_storage.remove("abrir-panel");
    if (wanted && hooks.is_panel(wanted)) hooks.pick(wanted);
  }

  async function close() {
    if (state.closing) return;
    let visible = true;
    try {
      visible = (await bridge.current_window.is_visible()) !== false;
    } catch {
      visible = true;
    }
    if (!visible || state.closing) return;
    state.closing = true;
    for (const stop of hooks.on_close) stop();
    panel_box.dataset.phase = "closing";
    await sleep(CLOSE_WAIT_MS);
    bridge.emit("settings-panel", false).catch(() => {});
    await sleep(HIDE_AFTER_MS);
    await bridge.current_window.hide().catch(() => {});
    panel_box.dataset.phase = "hidden";
    state.closing = false;
  }

  function listen() {
    document.addEventListener("keydown", (event) => {
      if (state.recording) {
        hooks.recorder.key_down(event);
        return;
      }
      if (event.key === "Escape" && state.editing_label === null) close();
    });
    document.addEventListener("keyup", (event) => {
      if (state.recording) hooks.recorder.key_up(event);
    });
    window.addEventListener("blur", () => {
      if (state.recording || state.mic_running || now() - state.opened_at < FOCUS_GRACE_MS) return;
      close();
    });
    $(".close").addEventListener("click", () => close());
  }

  // A page opened before it loaded still shows its panel.
  function show_if_hidden() {
    if (panel_box.dataset.phase === "hidden") panel_box.dataset.phase = "open";
  }

  return { open, close, listen, show_if_hidden };
}
