// The labs panel: features on trial, shown only to people the relay gives
// labs.

export function create_labs_panel(ctx) {
  const { h, toggle } = ctx;
  const { row } = ctx.controls;

  const section = h(
    "section",
    {},
    row(
      "Funciones en prueba",
      "Cosas nuevas antes de que salgan para todos. Pueden cambiar o fallar: contanos qué te parecen con «Escribinos».",
      null,
    ),
    row(
      "Pajarito",
      "Un pajarito del color de tu puntero que te acompaña: vuela detrás del mouse, escucha, piensa, habla, señala con el ala y, si no lo usás un rato, se va a dormir arriba de la isla.",
      toggle("labsBird"),
    ),
  );
  return { section };
}
