// The integrations panel: the search, the connected accounts by service with
// their labels, and the catalog's grid of apps to connect.

import { message_of } from "../../shared/dom.js";
import { create_account_row } from "./integration_account.js";
import { catalog_view, connected_services, connected_state, name_of_service } from "./integration_rules.js";

export function create_integraciones_panel(ctx) {
  const { h, state, connectors } = ctx;
  const { button } = ctx.controls;

  const search = h("input", {
    type: "search",
    class: "search",
    placeholder: "Buscar una integración (Gmail, Notion, Slack, Trello…)",
    on: {
      input: () => {
        state.query = search.value;
        draw_integrations();
      },
    },
  });
  const integration_note = h("p", { class: "note integration-note" });
  const connected_box = h("div", { class: "connected" });
  const grid_heading = h("h2", { class: "grid-heading" }, "Todas las integraciones");
  const grid = h("div", { class: "catalog" }, h("p", { class: "note" }, "Cargando…"));
  const section = h("section", {}, search, integration_note, connected_box, grid_heading, grid);

  async function load_integrations() {
    try {
      const [catalog, connections] = await Promise.all([
        connectors.list_app_catalog(),
        connectors.list_connections(true),
      ]);
      state.catalog = catalog;
      state.connections = connections;
      state.integrations_failed = false;
    } catch {
      state.integrations_failed = true;
    }
    draw_integrations();
  }

  const service_name = (slug) => name_of_service(slug, state.catalog);

  function logo(item_or_slug) {
    const item =
      typeof item_or_slug === "string" ? (state.catalog ?? []).find((i) => i.slug === item_or_slug) : item_or_slug;
    const name = item?.name ?? service_name(item_or_slug);
    const letter = h("span", { class: "logo letter" }, String(name ?? "?").charAt(0).toUpperCase());
    if (!item?.logo) return letter;
    // The catalog's logos may come from a host of their own: they learn
    // nothing of the page that shows them.
    const image = h("img", { class: "logo", src: item.logo, alt: "", referrerPolicy: "no-referrer" });
    image.addEventListener("error", () => image.replaceWith(letter), { once: true });
    return image;
  }

  async function connect(slug) {
    if (state.connecting) return;
    const name = service_name(slug);
    state.connecting = slug;
    integration_note.textContent = `Te abrí ${name} en el navegador: elegí la cuenta y aceptá. Te espero acá…`;
    draw_integrations();
    try {
      state.connections = await connectors.connect_service(slug);
      integration_note.textContent = `Listo, ${name} conectado.`;
    } catch (error) {
      integration_note.textContent = message_of(error) || "No se pudo conectar.";
    }
    state.connecting = null;
    draw_integrations();
  }

  const account_row = create_account_row(ctx, () => draw_integrations());

  function draw_integrations() {
    if (state.integrations_failed) {
      connected_box.replaceChildren();
      grid.replaceChildren(h("p", { class: "note" }, "No pude cargar las integraciones: fijate la conexión a internet."));
      return;
    }
    draw_connected();
    if (state.catalog) draw_catalog();
  }

  // Without a query, the connected services first, each in its box.
  function draw_connected() {
    if (state.query.trim() || state.connections.length === 0) {
      connected_box.replaceChildren();
      return;
    }
    const catalog = state.catalog ?? [];
    const busy = state.connecting !== null;
    connected_box.replaceChildren(
      h("h2", {}, "Conectadas"),
      ...connected_services(state.connections).map(({ slug, accounts }) => {
        const known = catalog.some((item) => item.slug === slug);
        return h(
          "div",
          { class: "service-box" },
          h(
            "div",
            { class: "service-head" },
            logo(slug),
            h("strong", {}, service_name(slug)),
            h("small", {}, connected_state(accounts)),
          ),
          accounts.map(account_row),
          known
            ? button(
                state.connecting === slug ? "Esperando…" : "+ Agregar otra cuenta de " + service_name(slug),
                () => connect(slug),
                { class: "ghost add", disabled: busy },
              )
            : null,
        );
      }),
    );
  }

  function draw_catalog() {
    const connected = new Set(state.connections.map((c) => c.service));
    const busy = state.connecting !== null;
    const { shown, heading, empty_note } = catalog_view(state.catalog, state.query);
    grid_heading.textContent = heading;
    if (shown.length === 0) {
      grid.replaceChildren(h("p", { class: "note" }, empty_note));
      return;
    }
    grid.replaceChildren(
      ...shown.map((item) => {
        const is_connected = connected.has(item.slug);
        const card = h(
          "div",
          { class: "app-card" },
          h(
            "div",
            { class: "app-head" },
            logo(item),
            h("strong", {}, item.name),
            is_connected ? h("span", { class: "tick" }, "✓") : null,
          ),
          h("small", {}, item.description ?? ""),
          button(
            state.connecting === item.slug ? "Esperando…" : is_connected ? "Otra cuenta" : "Conectar",
            () => connect(item.slug),
            { disabled: busy },
          ),
        );
        card.dataset.slug = item.slug;
        return card;
      }),
    );
  }

  return { section, on_show: load_integrations };
}
