// Boundaries of the overlay's later features (drops, the island, the bird
// look, connectors, the update schedule and the text box). Each one is replaced by its own module when it lands; until then the
// calls do nothing and the queries answer "nothing there". The page builds
// drops.js, island.js, bird.js and text_box.js in their place
// (features.js); these stand-ins remain for the buddy's own tests.
//
// Two exceptions keep what already uses them usable: an island card handed
// over (the ringing clock's) is shown plainly at the top centre and takes the
// clicks over it, and every Google or app-tool call fails with one text.

export const CONNECTORS_PENDING = "los conectores todavía no están disponibles";

function pending_connector() {
  return Promise.reject(new Error(CONNECTORS_PENDING));
}

// The island's cards without the island: one card at a time, at the top
// centre, in the page's body (kept in memory only without a document).
function plain_island_cards(document) {
  let card = null;
  let timer = null;
  return {
    show_island_card(children, auto_close_ms = 0, classes = "") {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      card?.remove?.();
      if (document) {
        card = document.createElement("div");
        card.className = ["island-card", classes].filter(Boolean).join(" ");
        card.append(...children);
        document.body.appendChild(card);
      } else {
        card = { classes, children, remove() {} };
      }
      const shown = card;
      if (auto_close_ms > 0) timer = setTimeout(() => shown === card && this.close_island_card(), auto_close_ms);
      return card;
    },
    close_island_card() {
      card?.remove?.();
      card = null;
    },
    shown_card: () => card,
    rect() {
      if (!card?.getBoundingClientRect) return null;
      const r = card.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    },
  };
}

export function inert_later_parts({ document = null } = {}) {
  const cards = plain_island_cards(document);
  return {
    drops: {
      attachment_text: (question) => question,
      pending_attachment: () => null,
      take_pending_images: () => [],
      transcribe_files: async () => "",
    },
    island: {
      update_notch_label() {},
      hold_to_open() {},
      rects: () => [cards.rect()].filter((rect) => rect),
      chat_view_open: () => false,
      refresh_chat_view() {},
      home_open: () => false,
      notch_busy: () => false,
      notch_peeking: () => false,
      show_island_card: (children, auto_close_ms, classes) => cards.show_island_card(children, auto_close_ms, classes),
      close_island_card: () => cards.close_island_card(),
      shown_card: () => cards.shown_card(),
    },
    bird: {
      active: () => false,
      hop() {},
      cursor_x() {},
      configure() {},
    },
    connectors: {
      show_connect_card() {},
      read_google_sheet: pending_connector,
      write_google_sheet: pending_connector,
      read_google_doc: pending_connector,
      write_google_doc: pending_connector,
      list_calendar: pending_connector,
      add_calendar_event: pending_connector,
      list_tasks: pending_connector,
      add_task: pending_connector,
      list_app_tools: pending_connector,
      run_app_tool: pending_connector,
    },
    updates: {
      start_schedule() {},
    },
    text_box: {
      tour_active: () => false,
      is_open: () => false,
      suggestions_rect: () => null,
      check_onboarding: async () => false,
      mark_island_intro_pending() {},
      listen() {},
    },
  };
}
