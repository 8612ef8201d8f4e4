// The general panel: start at login, the recording, scam, subtitle and
// buddy switches, and the manual update check.

import { check_for_update } from "../../shared/changelog.js";
import { message_of } from "../../shared/dom.js";
import { SAVED } from "../common/toast.js";

export function create_general_panel(ctx) {
  const { h, bridge, toast, toggle } = ctx;
  const { row, button, switch_box } = ctx.controls;

  const login_switch = h("input", {
    type: "checkbox",
    role: "switch",
    on: { change: () => change_autostart() },
  });
  const update_status = h("small", {}, "Fijate si hay una versión nueva de Velko: si la hay, se instala sola.");
  const update_button = button("Buscar actualización", () => manual_update());
  const section = h(
    "section",
    {},
    row("Iniciar con la compu", "Me abro solo cuando prendés la compu.", switch_box(login_switch)),
    row(
      "Mostrar en grabaciones de pantalla",
      "Si lo apagás, no aparezco cuando grabás o compartís pantalla (Zoom, Meet, OBS).",
      toggle("showInRecordings"),
    ),
    row(
      "Aviso de estafas",
      "Si un mail o una página parece una estafa (te apura, te pide la clave, dice que ganaste algo), te aviso. Solo miro el título de la ventana, sin mandar nada.",
      toggle("scamAlerts"),
    ),
    row("Subtítulos", "Muestro abajo de la pantalla lo que voy diciendo.", toggle("subtitles")),
    h(
      "div",
      { class: "row" },
      h("div", { class: "row-text" }, h("strong", {}, "Buscar actualización"), update_status),
      h("div", { class: "row-control" }, update_button),
    ),
    row(
      "Ocultar el puntero flotante",
      "No te sigo por la pantalla: aparezco solo cuando me hablás.",
      toggle("hideBuddy"),
    ),
  );

  async function change_autostart() {
    const wanted = login_switch.checked;
    try {
      if (wanted) await bridge.autostart.enable();
      else await bridge.autostart.disable();
      toast(SAVED);
    } catch (error) {
      login_switch.checked = !wanted;
      toast(message_of(error));
    }
  }

  async function manual_update() {
    update_button.disabled = true;
    const result = await check_for_update(
      { updater: bridge.updater, restart: () => bridge.process.restart(), warn: (...a) => console.warn(...a) },
      (text) => {
        update_status.textContent = text;
      },
    );
    if (result !== "installing") update_button.disabled = false;
  }

  // Start at login is the system's, not the record's: asked once at start;
  // a failing question leaves the switch disabled.
  async function read_autostart() {
    try {
      login_switch.checked = Boolean(await bridge.autostart.is_enabled());
    } catch {
      login_switch.disabled = true;
    }
  }

  return { section, read_autostart };
}
