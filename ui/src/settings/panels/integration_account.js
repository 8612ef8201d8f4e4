// One connected account in the integrations panel: its e-mail, its label
// tag with the label editor, the connection date and the two-step
// disconnect. `redraw` draws the panel again after a change.

import { label_colour } from "../labels.js";
import { connected_date, typed_label } from "./integration_rules.js";

export function create_account_row(ctx, redraw) {
  const { h, state, connectors } = ctx;
  const { button } = ctx.controls;

  async function change_label(connection, label) {
    state.editing_label = null;
    try {
      state.connections = await connectors.set_connection_label(connection.id, label);
    } catch {
      // The old list stays.
    }
    redraw();
  }

  function label_editor(connection) {
    const field = h("input", {
      type: "text",
      placeholder: "Otra…",
      maxLength: 30,
      value: typed_label(connection.label),
      on: {
        keydown: (event) => {
          if (event.key === "Enter") change_label(connection, field.value.trim());
          if (event.key === "Escape") {
            event.stopPropagation();
            state.editing_label = null;
            redraw();
          }
        },
      },
    });
    return h(
      "div",
      { class: "label-editor" },
      button("Personal", () => change_label(connection, "Personal"), { class: "chip" }),
      button("Trabajo", () => change_label(connection, "Trabajo"), { class: "chip" }),
      field,
      button("Guardar", () => change_label(connection, field.value.trim())),
      connection.label ? button("Sacar", () => change_label(connection, ""), { title: "Sin etiqueta" }) : null,
    );
  }

  function account_row(connection) {
    const tag = button(connection.label || "+ Etiqueta", () => {
      state.editing_label = connection.id;
      redraw();
    }, { class: "label-tag", title: "Cambiar la etiqueta" });
    tag.style.setProperty("--label", label_colour(connection.label ?? ""));
    let armed = false;
    const disconnect = button("Desconectar", async () => {
      if (!armed) {
        armed = true;
        disconnect.textContent = "¿Seguro?";
        return;
      }
      disconnect.disabled = true;
      try {
        state.connections = await connectors.remove_connection(connection.id);
      } catch {
        // The list stays as it was.
      }
      redraw();
    }, { class: "ghost" });
    return h(
      "div",
      { class: "account" },
      h(
        "div",
        { class: "account-text" },
        h("span", {}, connection.email, " ", tag),
        h("small", {}, "Conectada el " + connected_date(connection.connectedAt)),
      ),
      disconnect,
      state.editing_label === connection.id ? label_editor(connection) : null,
    );
  }

  return account_row;
}
