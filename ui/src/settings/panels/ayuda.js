// The help panel: reporting a problem and the welcome tour again.

export function create_ayuda_panel(ctx) {
  const { h, bridge, invoke, account } = ctx;
  const { row, button } = ctx.controls;

  const section = h(
    "section",
    {},
    row(
      "Reportar un problema",
      "Contanos qué pasó y lo arreglamos.",
      button("Reportar", () => {
        bridge.emit("report-problem").catch(() => {});
        ctx.close();
      }),
    ),
    row(
      "Repetir la bienvenida",
      "El tour del principio, de nuevo.",
      button("Repetir", async () => {
        await account.plain_post("/onboarding/reset").catch(() => {});
        invoke("open_onboarding").catch(() => {});
        ctx.close();
      }),
    ),
  );
  return { section };
}
