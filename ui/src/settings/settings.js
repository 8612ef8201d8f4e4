// The settings page: a drop-down panel that edits the settings record, start
// at login, the voice, the microphone test, the shortcuts, the assistant's
// memory, the connected accounts, the release notes and the manual update.
// Each panel is built by its module in panels/ from one shared context.

import { app_platform } from "../shared/session.js";
import { element_maker } from "../shared/dom.js";
import { system_texts } from "../shared/system_texts.js";
import { create_controls } from "./common/controls.js";
import { create_services } from "./common/services.js";
import { create_state } from "./common/state.js";
import { create_settings_store } from "./common/store.js";
import { create_toast } from "./common/toast.js";
import { create_navigation } from "./navigation.js";
import { create_page_window } from "./page_window.js";
import { create_atajos_panel } from "./panels/atajos.js";
import { create_ayuda_panel } from "./panels/ayuda.js";
import { create_cuenta_panel } from "./panels/cuenta.js";
import { create_cursor_panel } from "./panels/cursor.js";
import { create_general_panel } from "./panels/general.js";
import { create_integraciones_panel } from "./panels/integraciones.js";
import { create_labs_panel } from "./panels/labs.js";
import { create_memoria_panel } from "./panels/memoria.js";
import { create_micro_panel } from "./panels/micro.js";
import { create_novedades_panel } from "./panels/novedades.js";
import { create_voz_panel } from "./panels/voz.js";
import { show_signed_in_user } from "./user.js";

// deps: bridge (the framework interface), window, relay_base_url, and for
// tests: fetch, random.
export function start_settings(deps) {
  const { bridge, window } = deps;
  const { document } = window;
  const now = () => Date.now();
  const sleep = (ms) => new Promise((resolve) => window.setTimeout(resolve, ms));
  const h = element_maker(document);
  const $ = (selector) => document.querySelector(selector);
  const state = create_state(now());
  const ctx = {
    bridge,
    window,
    document,
    h,
    $,
    state,
    now,
    sleep,
    random: deps.random ?? Math.random,
    mac: app_platform(window.navigator.userAgent) === "mac",
    texts: system_texts(window.navigator.userAgent),
    ...create_services(deps, { now, sleep }),
    controls: create_controls(h),
    // What panels reach in the page around them, bound below.
    close: () => page_window.close(),
    show_user: () => show_user(),
    show_labs: (shown) => navigation.show_labs(shown),
  };
  ctx.toast = create_toast(ctx);
  const store = create_settings_store(ctx);
  Object.assign(ctx, { save: store.save, render: store.render, toggle: store.toggle });

  const panels = {
    cuenta: create_cuenta_panel(ctx),
    integraciones: create_integraciones_panel(ctx),
    general: create_general_panel(ctx),
    voz: create_voz_panel(ctx),
    micro: create_micro_panel(ctx),
    atajos: create_atajos_panel(ctx),
    memoria: create_memoria_panel(ctx),
    cursor: create_cursor_panel(ctx),
    labs: create_labs_panel(ctx),
    novedades: create_novedades_panel(ctx),
    ayuda: create_ayuda_panel(ctx),
  };
  for (const panel of Object.values(panels)) if (panel.render) store.on_render(panel.render);

  function show_user() {
    panels.cuenta.show_user(show_signed_in_user(ctx));
  }

  const navigation = create_navigation(ctx, panels);
  const page_window = create_page_window(ctx, {
    read_settings: store.read,
    show_user,
    pick: navigation.pick,
    is_panel: navigation.is_panel,
    on_close: Object.values(panels).flatMap((panel) => (panel.on_close ? [panel.on_close] : [])),
    recorder: panels.atajos.recorder,
  });
  page_window.listen();

  // ---- Start ----
  navigation.build();

  const started = (async () => {
    state.opened_at = now();
    const listening = Promise.all([
      bridge.listen("panel-open", () => page_window.open()),
      bridge.listen("panel-close", () => page_window.close()),
      bridge.listen("session-changed", () => ctx.session.reload().then(show_user)),
    ]).catch(() => {});
    await store.read();
    try {
      const version = await bridge.app_version();
      ctx.account.set_app_version(version);
      $(".version").textContent = "Velko v" + version;
    } catch {
      // The line stays without a number.
    }
    await ctx.session.ready();
    show_user();
    navigation.show_panel("cuenta");
    await panels.general.read_autostart();
    await listening;
    panels.voz.load_voices();
    page_window.show_if_hidden();
  })();
  return { started, state };
}
