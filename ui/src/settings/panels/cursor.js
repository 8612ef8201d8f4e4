// The pointer panel: the buddy's colour, the trail switch and how marking
// to ask works.

export const COLOURS = ["#ef4444", "#1f6fe0", "#eab308", "#10b981"];

export function create_cursor_panel(ctx) {
  const { h, save, toggle } = ctx;
  const { row, button } = ctx.controls;

  const colour_buttons = COLOURS.map((colour) => {
    const made = button("", () => save({ cursorColor: colour }), { class: "colour", title: colour });
    made.style.background = colour;
    made.dataset.colour = colour;
    return made;
  });
  const section = h(
    "section",
    {},
    row("Color", null, h("div", { class: "colours" }, colour_buttons)),
    row(
      "Estela al hablarme",
      "Mientras mantenés el atajo, el mouse deja un trazo de marcador.",
      toggle("showTrail"),
    ),
    row(
      "Marcar para preguntar",
      "Mientras mantenés el atajo de hablar, rodeá algo con el mouse: entiendo que preguntás por eso.",
      null,
    ),
  );

  function render(settings) {
    for (const made of colour_buttons) made.classList.toggle("current", made.dataset.colour === settings.cursorColor);
  }

  return { section, render };
}
