// The one-line toast at the bottom of the settings page.

export const SAVED = "Guardado ✓";
const TOAST_MS = 1600;

export function create_toast({ window, $ }) {
  let toast_timer = null;
  return function toast(text) {
    const box = $(".toast");
    box.textContent = text;
    box.hidden = false;
    if (toast_timer !== null) window.clearTimeout(toast_timer);
    toast_timer = window.setTimeout(() => {
      box.hidden = true;
      toast_timer = null;
    }, TOAST_MS);
  };
}
