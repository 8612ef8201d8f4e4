// The memory panel: what the assistant keeps of the person on the relay,
// edited as one note per line, with its count, saving and the two-step wipe.

import { MEMORY_LIMIT } from "../common/state.js";
import { SAVED } from "../common/toast.js";

export function create_memoria_panel(ctx) {
  const { h, window, state, account, toast } = ctx;
  const { button } = ctx.controls;

  const memory_text = h("textarea", {
    rows: 10,
    maxLength: MEMORY_LIMIT,
    placeholder:
      "Todavía no recuerdo nada. Escribí acá cosas tuyas, una por línea: cómo te llamás, a qué te dedicás, cómo te gusta que te responda…",
    on: { input: () => draw_count() },
  });
  const memory_count = h("span", { class: "count" });
  let wipe_armed = null;
  const wipe_button = button("Borrar todo", () => wipe_memory(), { class: "ghost" });
  const section = h(
    "section",
    {},
    h("div", { class: "row-text" }, h("strong", {}, "Lo que recuerdo de vos")),
    memory_text,
    h(
      "p",
      { class: "note" },
      "Una cosa por línea. Podés corregir, borrar o escribir de nuevo lo que quieras. ",
      memory_count,
    ),
    h("div", { class: "buttons" }, button("Guardar", () => save_memory(memory_text.value)), wipe_button),
  );

  function draw_count() {
    const length = memory_text.value.length;
    memory_count.textContent = `${length} / ${state.memory_limit} caracteres`;
    memory_count.classList.toggle("full", length >= state.memory_limit);
  }

  function show_memory(answer) {
    if (Number.isFinite(answer.limit) && answer.limit > 0) {
      state.memory_limit = answer.limit;
      memory_text.maxLength = answer.limit;
    }
    memory_text.value = (Array.isArray(answer.notes) ? answer.notes : []).join("\n");
    draw_count();
  }

  async function load_memory() {
    const answer = await account.post_json("/memory");
    if (!answer) {
      memory_text.placeholder = "No pude cargar tu memoria. Fijate la conexión a internet.";
      return;
    }
    show_memory(answer);
  }

  async function save_memory(text) {
    const answer = await account.post_json("/memory/save", { notes: text });
    if (!answer) {
      toast("No pude guardar");
      return;
    }
    show_memory(answer);
    toast(SAVED);
  }

  function wipe_memory() {
    if (!wipe_armed) {
      wipe_button.textContent = "¿Seguro? Tocá de nuevo";
      wipe_armed = window.setTimeout(() => {
        wipe_armed = null;
        wipe_button.textContent = "Borrar todo";
      }, 4000);
      return;
    }
    window.clearTimeout(wipe_armed);
    wipe_armed = null;
    wipe_button.textContent = "Borrar todo";
    save_memory("");
  }

  return { section, on_pick: load_memory };
}
