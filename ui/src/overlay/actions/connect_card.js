// The overlay's side of the connectors and of updates: the client the action
// tags call, the offer to connect a Google service the user is looking at,
// the background update schedule and the card after an update.

import {
  auto_update,
  connect_refusals,
  create_connectors,
  google_services,
  service_for_title,
} from "../../shared/changelog.js";
import { message_of } from "../../shared/dom.js";

const SUGGEST_EVERY_MS = 4000;
const CONNECT_CARD_MS = 30000;
const CONNECTED_MS = 8000;
const FAILED_MS = 9000;
const UPDATE_CARD_MS = 12000;

// Small square tiles in each service's colours.
const SERVICE_ICONS = {
  sheets: '<svg viewBox="0 0 24 24" width="28" height="28"><rect x="4" y="2" width="16" height="20" rx="2" fill="#0f9d58"/><rect x="7" y="8" width="10" height="9" fill="#fff"/><path d="M7 11h10M7 14h10M11 8v9" stroke="#0f9d58" stroke-width="1.2"/></svg>',
  calendar:
    '<svg viewBox="0 0 24 24" width="28" height="28"><rect x="3" y="3" width="18" height="18" rx="3" fill="#fff"/><rect x="3" y="3" width="18" height="5" rx="2" fill="#4285f4"/><text x="12" y="18" font-size="9" text-anchor="middle" fill="#4285f4" font-family="sans-serif" font-weight="700">31</text></svg>',
  docs: '<svg viewBox="0 0 24 24" width="28" height="28"><rect x="4" y="2" width="16" height="20" rx="2" fill="#4285f4"/><path d="M8 9h8M8 12h8M8 15h5" stroke="#fff" stroke-width="1.4"/></svg>',
  tasks:
    '<svg viewBox="0 0 24 24" width="28" height="28"><circle cx="12" cy="12" r="10" fill="#2684fc"/><path d="M7.5 12.5l3 3 6-6.5" stroke="#fff" stroke-width="2" fill="none"/></svg>',
};
const BUDDY_ICON =
  '<svg viewBox="0 0 24 24" width="28" height="28"><path d="M3 2 L21 10 L13 12.5 L10 21 Z" fill="#2f8cff" stroke="#fff" stroke-width="1.2"/></svg>';


// Commands that only ask or set the overlay's own look do not keep an update
// waiting.
const PASSIVE_COMMANDS = new Set(["set_click_through", "set_tray_color", "active_app", "browser_url"]);

// The bridge with a count of the overlay's commands still running.
export function counting_bridge(bridge) {
  let running = 0;
  return {
    ...bridge,
    invoke(name, args) {
      if (name.includes("|") || PASSIVE_COMMANDS.has(name)) return bridge.invoke(name, args);
      running += 1;
      let result;
      try {
        result = Promise.resolve(bridge.invoke(name, args));
      } catch (error) {
        result = Promise.reject(error);
      }
      return result.finally(() => {
        running -= 1;
      });
    },
    commands_running: () => running,
  };
}

// Whether a restart into a new version would interrupt nothing.
// parts: buddy_idle, confirmation, visual_open, island_open, text_box_open,
// busy_card, commands_running.
export function nothing_in_progress(parts) {
  return (
    parts.buddy_idle &&
    !parts.confirmation &&
    !parts.visual_open &&
    !parts.island_open &&
    !parts.text_box_open &&
    !parts.busy_card &&
    parts.commands_running === 0
  );
}

// ctx: the overlay's start context (overlay, relay, invoke, clock, store,
// later, log); page: document, bridge (the counting one), storage, fetch,
// relay_base_url, updater, restart(), app_version().
export function create_overlay_connectors(ctx, page) {
  const { overlay, relay, clock, later } = ctx;
  const { document } = page;
  const now = () => clock.now();
  const sleep = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));
  const connectors = create_connectors({
    base_url: page.relay_base_url,
    fetch: page.fetch,
    auth_headers: relay.auth_headers,
    ready: () => ctx.session?.ready?.(),
    invoke: ctx.invoke,
    clock: { now, sleep },
  });
  const refusals = connect_refusals(page.storage, now);
  let busy_card = false;

  const element = (tag, props = {}, ...children) => {
    const made = document.createElement(tag);
    Object.assign(made, props);
    made.append(...children);
    return made;
  };
  const icon = (markup) => {
    const tile = element("span", { className: "connect-icon" });
    tile.innerHTML = markup;
    return tile;
  };
  const something_open = () =>
    later.island.home_open() || later.text_box.is_open() || Boolean(later.island.shown_card());

  function result_card(text, { busy = false, warning = false, ms = 0 } = {}) {
    const show = later.drops.show_result_card;
    if (show) return show(text, { busy, warning, ms });
    later.island.show_island_card(
      [element("span", { className: warning ? "result warning" : "result" }, text)],
      ms,
      busy ? "result-card busy" : "result-card",
    );
    return null;
  }

  function show_connect_card(service, forced = false) {
    const info = google_services.find((s) => s.key === service);
    if (!info || !document) return;
    if (!forced && (refusals.refused(service) || something_open())) return;
    const strip = element("div", { className: "connect-strip" });
    const examples = [...info.examples, ...info.examples];
    strip.append(...examples.map((text) => element("span", { className: "connect-example" }, text)));
    const no = element("button", { type: "button", className: "no" }, "No");
    const later_button = element("button", { type: "button", className: "later" }, "Ahora no");
    const yes = element("button", { type: "button", className: "yes" }, "Sí");
    no.addEventListener("click", () => {
      refusals.never(service);
      later.island.close_island_card();
    });
    later_button.addEventListener("click", () => {
      refusals.snooze(service);
      later.island.close_island_card();
    });
    yes.addEventListener("click", async () => {
      yes.disabled = true;
      busy_card = true;
      result_card("Te abrí Google en el navegador: elegí la cuenta y dale permiso a Velko.", { busy: true });
      try {
        const list = await connectors.connect_service(service);
        const email = [...list].reverse().find((c) => c.service === service)?.email;
        result_card(
          `Listo, ${info.name} conectado${email ? " con " + email : ""}. Pedime lo que quieras de tus planillas.`,
          { ms: CONNECTED_MS },
        );
      } catch (error) {
        result_card(message_of(error) || "No se pudo conectar. Probá de nuevo.", { warning: true, ms: FAILED_MS });
      } finally {
        busy_card = false;
      }
    });
    later.island.show_island_card(
      [
        element("div", { className: "connect-icons" }, icon(BUDDY_ICON), icon(SERVICE_ICONS[service])),
        element("strong", {}, `¿Conectar ${info.name} a Velko?`),
        element("small", {}, "Velko va a poder:"),
        element("div", { className: "connect-marquee" }, strip),
        element("div", { className: "connect-buttons" }, no, later_button, yes),
      ],
      CONNECT_CARD_MS,
      "clickable connect-card",
    );
  }

  let last_title = null;
  async function connect_suggestion() {
    if (!ctx.session?.signed_in?.()) return;
    if (overlay.o.state !== "idle" || something_open()) return;
    let app;
    try {
      app = await ctx.invoke("active_app");
    } catch {
      return;
    }
    const title = typeof app?.title === "string" ? app.title : "";
    if (!app || !title) return;
    const service = service_for_title(title);
    if (!service || refusals.refused(service) || title === last_title) return;
    last_title = title;
    let list;
    try {
      list = await connectors.list_connections();
    } catch {
      return;
    }
    if (!list.some((c) => c.service === service)) show_connect_card(service);
  }

  function show_update_card(version) {
    const see = element("button", { type: "button", className: "yes" }, "Ver novedades");
    const shut = element("button", { type: "button", className: "close", title: "Cerrar" }, "✕");
    see.addEventListener("click", () => {
      ctx.store.set("abrir-panel", "novedades");
      ctx.invoke("open_settings_panel").catch(() => {});
      later.island.close_island_card();
    });
    shut.addEventListener("click", () => later.island.close_island_card());
    later.island.show_island_card(
      [
        element("span", { className: "brand-dot" }),
        element(
          "span",
          { className: "update-text" },
          element("strong", {}, "Velko se actualizó"),
          element("small", {}, "Versión " + version),
        ),
        see,
        shut,
      ],
      UPDATE_CARD_MS,
      "clickable update-card",
    );
  }

  function start_schedule({ is_idle, notice }) {
    auto_update({
      updater: page.updater,
      restart: page.restart,
      app_version: page.app_version,
      storage: page.storage,
      clock: { set_timeout: clock.set_timeout, sleep },
      is_idle: () =>
        nothing_in_progress({
          buddy_idle: is_idle(),
          confirmation: false,
          visual_open: false,
          island_open: later.island.home_open() || Boolean(later.island.shown_card()),
          text_box_open: later.text_box.is_open(),
          busy_card,
          commands_running: page.bridge.commands_running?.() ?? 0,
        }),
      announce: notice,
      notice: show_update_card,
      warn: (...args) => ctx.log.warn(...args),
    });
  }

  const suggest = () => {
    connect_suggestion().catch(() => {});
    clock.set_timeout(suggest, SUGGEST_EVERY_MS);
  };
  if (document) clock.set_timeout(suggest, SUGGEST_EVERY_MS);

  return {
    connectors: { ...connectors, show_connect_card },
    updates: { start_schedule, show_update_card },
  };
}
