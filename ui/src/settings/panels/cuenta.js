// The account panel: the session and sign-out, the two-step account
// deletion, and quitting the program.

export function create_cuenta_panel(ctx) {
  const { h, window, bridge, invoke, session, account } = ctx;
  const { row, button } = ctx.controls;

  const session_email = h("small");
  let delete_armed = null;
  const delete_button = button("Borrar cuenta", () => delete_account(), { class: "danger" });
  const delete_note = h("small", { class: "error" });
  const section = h(
    "section",
    {},
    h(
      "div",
      { class: "row" },
      h("div", { class: "row-text" }, h("strong", {}, "Sesión"), session_email),
      h("div", { class: "row-control" }, button("Cerrar sesión", () => sign_out())),
    ),
    row(
      "Borrar mi cuenta",
      "Borra tu cuenta, tu memoria, tu historial y tus reportes. No se puede deshacer.",
      h("div", { class: "stack" }, delete_button, delete_note),
    ),
    row(
      "Salir de Velko",
      "Lo cerrás del todo hasta que lo vuelvas a abrir.",
      button("Salir", () => invoke("quit_app").catch(() => {})),
    ),
  );

  async function sign_out() {
    await account.sign_out();
    bridge.emit("signed-out").catch(() => {});
    ctx.show_user();
    ctx.close();
  }

  async function delete_account() {
    if (!delete_armed) {
      delete_button.textContent = "¿Seguro? Tocá otra vez";
      delete_armed = window.setTimeout(() => {
        delete_armed = null;
        delete_button.textContent = "Borrar cuenta";
      }, 5000);
      return;
    }
    window.clearTimeout(delete_armed);
    delete_armed = null;
    delete_button.disabled = true;
    delete_note.textContent = "";
    let ok = false;
    try {
      ok = (await account.plain_post("/account/delete")).ok;
    } catch {
      ok = false;
    }
    if (!ok) {
      delete_button.disabled = false;
      delete_button.textContent = "Borrar cuenta";
      delete_note.textContent = "No se pudo, probá de nuevo";
      return;
    }
    try {
      await session.clear_session();
    } catch {
      // Signed out locally as far as it goes.
    }
    delete_button.disabled = false;
    delete_button.textContent = "Borrar cuenta";
    bridge.emit("signed-out").catch(() => {});
    ctx.show_user();
    ctx.close();
  }

  async function refresh_account() {
    const me = await account.post_json("/me");
    if (me) ctx.show_labs(me.labs);
  }

  function show_user(user) {
    session_email.textContent = user?.email || "No iniciaste sesión";
  }

  return { section, on_show: refresh_account, show_user };
}
