// The island at the top centre: the notch that names the state, the hold
// that opens the island home (greeting, hint, chat, saved items, report),
// the transient island cards, the image viewer, the pointer toast and the
// driving glow. Only one of text box, island card and island home shows at
// a time; each grows out of the notch and shrinks back into it.

import { element_maker } from "../common/dom.js";
import { clean_for_log, is_own_instruction } from "../voice/chat_log.js";
import { attach_carousel_swipe } from "./carousel_swipe.js";
import { build_notch_tools } from "./notch_tools.js";
import {
  HOLD_OPEN_MS,
  KIND_WORDS,
  greeting,
  grow,
  morph_to_notch_ms,
  notch_label,
  short_date,
  shortcut_label,
} from "./island_rules.js";

const MORPH_MS = 300;
const MORPH_EASING = "cubic-bezier(0.3, 1.15, 0.5, 1)";
const SHRINK_EASING = "cubic-bezier(0.32, 0.72, 0, 1)";
const RECOVERY_MS = 1500;
const SAVED_DELAY_MS = 350;
const TOAST_MS = 2600;
const REPORT_THANKS_MS = 1800;
const REPORT_LIMIT = 2000;
const CHAT_SYNC_MS = 60000;
const CAROUSEL_MS = 7000;
const ACTION_RESULT = "(resultado de tus acciones)";

// Made when the chat view first shows: a page's first date format loads the
// engine's locale data, tens of milliseconds the page's start does without.
let chat_formats = null;
function chat_format(name) {
  chat_formats ??= {
    day: new Intl.DateTimeFormat("es-AR", { day: "numeric", month: "long" }),
    time: new Intl.DateTimeFormat("es-AR", { hour: "2-digit", minute: "2-digit", hour12: false }),
  };
  return chat_formats[name];
}

// The chat view's lines: grouped by day, the action results left out, the
// answers cleaned of their markup.
export function render_chat_lines(document, entries) {
  const element = element_maker(document);
  const list = element("div", "chat-lines");
  const shown = entries.filter((entry) => !is_own_instruction(entry));
  if (!shown.length) list.append(element("div", "chat-empty", "Todavía no hablamos. Preguntame algo (◕‿◕)"));
  let day = null;
  for (const entry of shown) {
    const at = new Date(entry.at ?? 0);
    const this_day = at.toDateString();
    if (this_day !== day) {
      day = this_day;
      list.append(element("div", "chat-day", chat_format("day").format(at)));
    }
    const line = element("div", `chat-line ${entry.role}`);
    const text = entry.role === "assistant" ? clean_for_log(entry.text) : entry.text;
    const time = chat_format("time").format(at);
    line.append(element("span", "", text), element("small", "", (entry.voice ? "🎤 " : "") + time));
    line.title = (entry.voice ? "Por voz · " : "") + at.toLocaleString("es-AR");
    list.append(line);
  }
  return list;
}

// deps: document, window, invoke, relay, clock, overlay, session, chat_log,
// history, realtime() (the realtime turn, lazy), sounds {play_chime},
// text_box() and drops() (lazy), app_version, release_notes() (this
// version's items), focus_window(), log.
export function create_island(deps) {
  const { document, invoke, clock, overlay, log } = deps;
  const quietly = (promise) => Promise.resolve(promise).catch((error) => log.error?.("isla", error));
  const element = element_maker(document);

  const notch = element("div", "notch");
  notch.id = "notch";
  const wave = element("div", "notch-wave");
  for (let i = 0; i < 4; i++) wave.append(element("i"));
  const label = element("span", "notch-label");
  notch.append(wave, label, build_notch_tools(document, (key) => notch_tool(key)));
  // The island's elements sit first in the page, under the buddy and under
  // a visual card that opens while island home is up.
  document.body.prepend(notch);

  let home = null;
  let view_mode = "home";
  let card = null;
  let card_timer = null;
  let hold_started = 0;
  let peeking = false;
  let driving = false;
  let toast = null;
  let glow = null;
  let chat_draft_input = null;
  let last_chat_sync = -Infinity;
  let carousel_index = 0;
  let carousel_backwards = false;
  let carousel_timer = null;
  // The shown viewer's arrow keys (the window has the focus while it shows).
  let viewer_keys = null;
  document.addEventListener?.("keydown", (event) => viewer_keys?.(event));

  function button(text, class_name, on_click, title) {
    const made = element("button", class_name, text);
    made.type = "button";
    if (title) made.title = title;
    made.addEventListener("click", on_click);
    return made;
  }

  const rect_of = (node) => {
    const r = node.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const inside = (point, rect) =>
    point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;

  const text_box = () => deps.text_box();
  const box_open = () => text_box()?.is_open?.() ?? false;

  function make_clickable() {
    overlay.o.click_through_known = true;
    quietly(invoke("set_click_through", { enabled: false }));
  }

  function restore_click_through() {
    if (!overlay.o.click_through_known) return;
    overlay.o.click_through_known = false;
    quietly(invoke("set_click_through", { enabled: true }));
  }

  // ---- morphs ----

  function morph_from(node, source = null, force = false) {
    if (!node?.animate) return;
    node.getAnimations?.().forEach((animation) => animation.cancel());
    const from = source ?? rect_of(notch);
    const to = rect_of(node);
    const fits = from.width <= to.width && from.height <= to.height;
    const radius = Math.min(from.height, from.width) / 2;
    let animation;
    if (!force && fits) {
      const inset = `inset(${from.top - to.top}px ${to.right - from.right}px ${to.bottom - from.bottom}px ${
        from.left - to.left
      }px round ${radius}px)`;
      animation = node.animate([{ clipPath: inset }, { clipPath: "inset(0 0 0 0 round 24px)" }], {
        duration: MORPH_MS,
        easing: MORPH_EASING,
      });
    } else {
      animation = node.animate(
        [
          { width: `${from.width}px`, height: `${from.height}px`, borderRadius: `${radius}px` },
          { width: `${to.width}px`, height: `${to.height}px` },
        ],
        { duration: MORPH_MS, easing: MORPH_EASING },
      );
    }
    for (const child of node.children) {
      child.animate?.([{ opacity: 0 }, { opacity: 0, offset: 0.5 }, { opacity: 1 }], {
        duration: 360,
        easing: "ease-out",
      });
    }
    return animation;
  }

  function morph_to_notch(node) {
    const height = node?.getBoundingClientRect?.().height ?? 0;
    const duration = morph_to_notch_ms(height);
    if (!node?.animate) return duration;
    node.style.pointerEvents = "none";
    node.style.overflow = "hidden";
    for (const child of node.children) {
      child.animate?.([{ opacity: 1 }, { opacity: 0 }], { duration: Math.max(70, 0.35 * duration), fill: "forwards" });
    }
    const target = rect_of(notch);
    node.animate(
      [
        {},
        {
          width: `${target.width}px`,
          height: `${target.height}px`,
          top: `${target.top}px`,
          borderRadius: `${target.height / 2}px`,
          padding: "0px",
          boxShadow: "0 0 0 transparent",
        },
      ],
      { duration, easing: SHRINK_EASING, fill: "forwards" },
    );
    return duration;
  }

  function something_shown() {
    return box_open() || (card && !card.classList.contains("closing")) || (home && !home.classList.contains("closing"));
  }

  function settle_notch() {
    if (!something_shown()) notch.classList.remove("morphing");
  }

  // ---- the notch ----

  function update_notch_label(state = overlay.o.state, status = overlay.o.status) {
    const text = notch_label(state, status, driving);
    label.textContent = text ?? "";
    notch.dataset.mode = driving ? "driving" : state;
    notch.classList.toggle("on", Boolean(text));
    if (state !== "idle" && home && view_mode === "home") close_island();
    deps.on_notch_update?.(state);
  }

  // The ring that fills while the pointer holds on the notch; the buddy's
  // pointer hides meanwhile.
  const hold_ring = element("div", "hold-ring");
  hold_ring.innerHTML =
    '<svg viewBox="0 0 22 22" width="22" height="22"><circle class="track" cx="11" cy="11" r="9"/><circle class="fill" cx="11" cy="11" r="9"/></svg>';
  document.body.append(hold_ring);
  function set_charging(on) {
    notch.classList.toggle("charging", on);
    hold_ring.classList.toggle("on", on);
    document.body.classList.toggle("island-charging", on);
  }

  function peek(on) {
    if (on === peeking) return;
    peeking = on;
    notch.classList.toggle("peek", on);
    if (on) {
      deps.sounds?.play_chime?.("hover");
      open_island();
    } else {
      close_island();
    }
  }

  // A tool of the peeking notch: the peek ends first, then the tool runs.
  function notch_tool(key) {
    peek(false);
    if (key === "settings") quietly(invoke("open_settings_panel"));
    else if (key === "gallery") {
      peek(true);
      clock.set_timeout(() => show_saved_view(), SAVED_DELAY_MS);
    } else if (key === "type") text_box()?.open_text_box();
    else if (key === "report") {
      if (deps.session.signed_in()) open_report();
      else overlay.show_login_card();
    }
  }

  function hold_to_open(cursor) {
    const dragging = deps.drops?.()?.dragging?.() ?? false;
    if (home && view_mode === "sticky" && !box_open() && !card) return;
    if (overlay.o.state !== "idle" || driving || dragging || box_open() || card) {
      hold_started = 0;
      set_charging(false);
      if (peeking && view_mode !== "sticky") peek(false);
      return;
    }
    if (!peeking) {
      if (!inside(cursor, grow(rect_of(notch), { left: 6, top: 6, right: 6, bottom: 6 }))) {
        hold_started = 0;
        set_charging(false);
        return;
      }
      hold_ring.style.left = `${cursor.x - 11}px`;
      hold_ring.style.top = `${cursor.y - 11}px`;
      if (hold_started === 0) {
        hold_started = clock.now();
        set_charging(true);
      } else if (clock.now() - hold_started > HOLD_OPEN_MS) {
        hold_started = 0;
        set_charging(false);
        peek(true);
      }
      return;
    }
    if (view_mode === "sticky" || !home) return;
    const near_home = inside(cursor, grow(rect_of(home), { left: 18, right: 18, bottom: 18 }));
    // The peeking notch above the home and the gap between them count as
    // the home's.
    const near_notch = inside(cursor, grow(rect_of(notch), { left: 6, top: 6, right: 6, bottom: 12 }));
    if (!near_home && !near_notch) peek(false);
  }

  // ---- island home ----

  function open_island(builder = show_island_home) {
    if (home || card || box_open() || (deps.drops?.()?.dragging?.() ?? false)) return;
    home = element("div", "island-home");
    home.hidden = true;
    // Opened by a peek, the home lies below the notch, which stays shown
    // with its tools; otherwise the home takes the notch's place.
    const below_peek = peeking;
    home.classList.toggle("below-peek", below_peek);
    document.body.prepend(home);
    const mine = home;
    Promise.resolve(builder()).then(() => {
      if (home !== mine) return;
      if (!below_peek) notch.classList.add("morphing");
      home.hidden = false;
      morph_from(home);
    });
  }

  function close_island(at_once = false) {
    if (!home) return;
    const closing = home;
    home = null;
    view_mode = "home";
    stop_carousel();
    peeking = false;
    notch.classList.remove("peek");
    chat_draft_input = null;
    if (at_once) {
      closing.remove();
      settle_notch();
    } else {
      closing.classList.add("closing");
      const duration = morph_to_notch(closing);
      clock.set_timeout(() => {
        closing.remove();
        settle_notch();
      }, duration + 20);
    }
    restore_click_through();
  }

  function fill_home(children, width, sticky) {
    if (!home) return;
    view_mode = sticky ? "sticky" : "home";
    const previous = home.childElementCount ? rect_of(home) : null;
    home.replaceChildren(...children);
    home.style.width = width;
    if (previous && !home.hidden) morph_from(home, previous, true);
  }

  function header(title) {
    const head = element("div", "island-head");
    head.append(
      button("Volver", "island-back", () => show_island_home()),
      element("b", "island-title", title),
      button("Cerrar", "island-close", () => close_island()),
    );
    return head;
  }

  async function show_island_home() {
    let combo = "";
    try {
      combo = (await invoke("get_settings"))?.pushToTalk ?? "";
    } catch {
      combo = "";
    }
    const head = element("div", "island-head");
    head.append(
      button("Chat", "island-icon", () => show_chat_view(), "Chat"),
      button("Guardados", "island-icon", () => show_saved_view(), "Guardados"),
      button("Ajustes", "island-icon", open_settings, "Ajustes"),
    );
    const name = deps.session.current_user?.()?.name ?? "";
    const hello = element("div", "island-greeting", greeting(new Date(clock.now()).getHours(), name));
    const hint = element("div", "island-hint");
    hint.append("Mantené ", element("kbd", "", shortcut_label(combo) || "tu atajo"), " y contame qué necesitás.");
    const foot = element("div", "island-foot");
    foot.append(
      button("Reportar", "ghost", () => (deps.session.signed_in() ? open_report() : login())),
      button("Escribir", "", () => {
        close_island(true);
        text_box()?.open_text_box();
      }),
    );
    const music = deps.music?.();
    stop_carousel();
    if (music?.current()) {
      fill_home([head, music.build_player(), foot], "min(460px, 92vw)", false);
      return;
    }
    const slot = element("div", "carousel");
    const dots = element("div", "carousel-dots");
    foot.insertBefore(dots, foot.lastChild);
    fill_home([head, hello, hint, slot, foot], "min(460px, 92vw)", false);
    const cards = await carousel_cards();
    const show = (n, animate = true) => {
      carousel_index = ((n % cards.length) + cards.length) % cards.length;
      const card = cards[carousel_index];
      const slide = carousel_backwards ? "carousel-card sliding backwards" : "carousel-card sliding";
      const body = element("div", animate ? slide : "carousel-card");
      body.append(
        element("small", "carousel-eyebrow", card.eyebrow),
        element("b", "carousel-title", card.title),
        element("p", "carousel-text", card.text),
        button(
          card.action,
          "carousel-action",
          card.run ??
            (() => {
              carousel_backwards = false;
              show(carousel_index + 1);
            }),
        ),
      );
      slot.replaceChildren(body);
      dots.replaceChildren(
        ...cards.map((_, i) =>
          button("", i === carousel_index ? "carousel-dot on" : "carousel-dot", () => {
            carousel_backwards = false;
            show(i);
          }),
        ),
      );
    };
    carousel_backwards = false;
    show(carousel_index, false);
    const mine = home;
    const next = () => {
      if (home !== mine || view_mode !== "home") return;
      carousel_backwards = false;
      show(carousel_index + 1);
      carousel_timer = clock.set_timeout(next, CAROUSEL_MS);
    };
    carousel_timer = clock.set_timeout(next, CAROUSEL_MS);
    attach_carousel_swipe(slot, (step) => {
      if (home !== mine || view_mode !== "home") return;
      carousel_backwards = step < 0;
      show(carousel_index + step);
      stop_carousel();
      carousel_timer = clock.set_timeout(next, CAROUSEL_MS);
    });
  }

  function stop_carousel() {
    if (carousel_timer !== null) clock.clear_timeout(carousel_timer);
    carousel_timer = null;
  }

  async function carousel_cards() {
    let version = "";
    try {
      version = String((await deps.app_version?.()) ?? "");
    } catch {
      version = "";
    }
    const notes = deps.release_notes?.()?.[0] ?? null;
    return [
      {
        eyebrow: `Novedades · versión ${version}`,
        title: notes?.title || "Lo nuevo",
        text: notes?.text ?? "",
        action: "Ver novedades",
        run: () => {
          deps.store?.set("abrir-panel", "novedades");
          open_settings();
        },
      },
      {
        eyebrow: "Truco",
        title: "Marcá una parte de la pantalla",
        text: "Con Ctrl + Shift + A dibujás un recuadro y me preguntás solo por eso.",
        action: "Siguiente",
      },
      {
        eyebrow: "Truco",
        title: "Soltá una imagen en la isla",
        text: "Arrastrá una foto o un archivo hasta acá arriba y preguntame lo que quieras sobre eso.",
        action: "Siguiente",
      },
    ];
  }

  function open_settings() {
    close_island(true);
    quietly(invoke("open_settings_panel"));
  }

  function login() {
    close_island(true);
    overlay.show_login_card();
  }

  async function show_saved_view() {
    if (!home) return open_island(show_saved_view);
    let items = [];
    try {
      items = (await invoke("list_saved")) ?? [];
    } catch (error) {
      log.error("guardados", error);
    }
    const head = element("div", "island-head");
    head.append(
      button("Volver", "island-back", () => show_island_home()),
      element("b", "island-title", "Guardados"),
      button("Abrir la carpeta", "island-folder", () => quietly(invoke("reveal_gallery_folder"))),
      button("Cerrar", "island-close", () => close_island()),
    );
    const grid = element("div", "saved-grid");
    if (!items.length) {
      grid.append(
        element(
          "div",
          "saved-empty",
          "Todavía no guardaste nada. Cuando te muestre un dibujo, una imagen o un modelo 3D, tocá Guardar.",
        ),
      );
    }
    let armed = null;
    for (const item of items) {
      const cell = element("div", "saved-item");
      const kind = KIND_WORDS[item.kind] ?? "";
      const open = button("", "saved-open", () => {
        close_island(true);
        quietly(invoke("open_saved", { id: item.id }));
      });
      open.title = `Abrir "${item.title}"`;
      if (item.thumbnail) {
        const img = element("img");
        img.src = item.thumbnail;
        open.append(img);
      } else {
        open.append(element("span", "saved-kind", kind));
      }
      open.append(element("span", "saved-title", item.title), element("small", "", `${kind} · ${short_date(item.createdAt)}`));
      const remove = button("×", "saved-remove", async () => {
        if (armed !== remove) {
          armed = remove;
          remove.textContent = "¿Borrar?";
          remove.classList.add("armed");
          return;
        }
        try {
          await invoke("delete_saved", { id: item.id });
        } catch (error) {
          log.error("borrar guardado", error);
        }
        show_saved_view();
      });
      remove.title = "Borrar";
      cell.append(open, remove);
      grid.append(cell);
    }
    fill_home([head, grid], "min(560px, 92vw)", true);
    make_clickable();
  }

  function chat_lines() {
    return render_chat_lines(document, deps.chat_log?.chatlog_load?.() ?? []);
  }

  function show_chat_view(draft = "") {
    if (!home) return open_island(() => show_chat_view(draft));
    const list = chat_lines();
    const bar = element("form", "chat-bar");
    const input = element("input");
    input.placeholder = "Preguntale a Velko…";
    input.value = draft;
    const send = element("button", "chat-send", "↑");
    send.title = "Enviar";
    const voice = button("🔊", "chat-voice", () => {
      deps.chat_log?.set_voice_answers?.(!voice_on());
      show_voice();
      input.focus();
    });
    const voice_on = () => Boolean(deps.chat_log?.voice_answers?.());
    const show_voice = () => {
      voice.classList.toggle("on", voice_on());
      voice.title = voice_on()
        ? "Voz de Velko: prendida (contesta hablando)"
        : "Voz de Velko: apagada (contesta solo por escrito)";
    };
    show_voice();
    bar.append(input, voice, send);
    bar.addEventListener("submit", (event) => {
      event.preventDefault();
      const text = input.value.trim();
      if (!text) return;
      input.value = "";
      input.disabled = true;
      send.disabled = true;
      list.querySelector(".chat-empty")?.remove();
      const mine = element("div", "chat-line user");
      mine.append(element("span", "", text));
      list.append(mine, element("div", "chat-line assistant thinking", "pensando…"));
      list.scrollTop = list.scrollHeight;
      Promise.resolve(overlay.run_typed_request(text, { muted: !voice_on() })).finally(() => refresh_chat_view());
    });
    input.addEventListener("keydown", (event) => event.key === "Escape" && close_island());
    fill_home([header("Chat"), list, bar], "min(520px, 92vw)", true);
    chat_draft_input = input;
    list.scrollTop = list.scrollHeight;
    if (clock.now() - last_chat_sync > CHAT_SYNC_MS) {
      last_chat_sync = clock.now();
      const before = deps.chat_log?.chatlog_load?.().length ?? 0;
      Promise.resolve(deps.chat_log?.sync_chat_history?.())
        .then(() => {
          if ((deps.chat_log?.chatlog_load?.().length ?? 0) !== before) refresh_chat_view();
        })
        .catch((error) => log.error("chat", error));
    }
    make_clickable();
    quietly(deps.focus_window?.());
    clock.set_timeout(() => input.focus(), 30);
  }

  function refresh_chat_view() {
    if (chat_draft_input && home) show_chat_view(chat_draft_input.value);
  }

  // The exchange the report is about: the realtime voice's when the last
  // turn was a realtime one (those never enter the history), else the
  // history's, the voice's texts standing in for what it lacks.
  function last_turns() {
    const realtime = deps.realtime?.();
    const heard = realtime?.last_heard?.() ?? "";
    const said = realtime?.last_said?.() ?? "";
    if (realtime?.last_turn_realtime?.()) return { lastQuestion: heard, lastAnswer: said };
    const turns = deps.history?.items ?? [];
    const question = [...turns].reverse().find((t) => t.role === "user" && !String(t.text ?? "").startsWith(ACTION_RESULT));
    const answer = [...turns].reverse().find((t) => t.role === "assistant");
    return { lastQuestion: question?.text ?? heard, lastAnswer: answer?.text ?? said };
  }

  function open_report() {
    if (!home) {
      text_box()?.close_text_box?.();
      close_island_card();
      return open_island(open_report);
    }
    const hint = element("div", "island-hint", "¿Qué pasó? Contanos qué esperabas que hiciera y qué hizo. Lo lee el equipo.");
    const area = element("textarea", "report-text");
    area.rows = 4;
    area.maxLength = REPORT_LIMIT;
    area.placeholder = "Ej: le pedí que abra YouTube y me abrió Documentos";
    const counter = element("span", "report-count", `0 / ${REPORT_LIMIT}`);
    area.addEventListener("input", () => (counter.textContent = `${area.value.length} / ${REPORT_LIMIT}`));
    area.addEventListener("keydown", (event) => event.key === "Escape" && close_island());
    const send = button("Enviar", "report-send", async () => {
      if (!area.value.trim()) {
        area.focus();
        return;
      }
      send.disabled = true;
      try {
        const response = await deps.relay.plain_post("/report", { text: area.value, ...last_turns() });
        deps.relay.check_session_expired?.(response);
        if (!response.ok) throw new Error(`report ${response.status}`);
        const mine = home;
        home?.replaceChildren(element("div", "island-hint", "¡Gracias! Ya le llegó tu reporte al equipo. (◕‿◕)"));
        clock.set_timeout(() => home === mine && close_island(), REPORT_THANKS_MS);
      } catch (error) {
        log.error("reporte", error);
        hint.textContent = "No se pudo enviar. Probá de nuevo en un ratito.";
        send.disabled = false;
      }
    });
    const foot = element("div", "island-foot");
    foot.append(counter, send);
    fill_home([header("Reportar"), hint, area, foot], "min(440px, 92vw)", true);
    make_clickable();
    quietly(deps.focus_window?.());
    clock.set_timeout(() => area.focus(), 30);
  }

  // ---- island cards ----

  function show_island_card(children, auto_close_ms = 0, classes = "") {
    if (card_timer !== null) clock.clear_timeout(card_timer);
    card_timer = null;
    const shown = [text_box()?.rect?.() && document.querySelector(".text-box:not(.closing)"), card, home].find(
      (node) => node && !node.classList.contains("closing"),
    );
    const source = shown ? rect_of(shown) : null;
    if (box_open()) text_box().close_text_box();
    if (home) close_island(true);
    card?.remove();
    card = element("div", ["island-card", classes].filter(Boolean).join(" "));
    card.append(...children);
    document.body.prepend(card);
    notch.classList.add("morphing");
    morph_from(card, source);
    const mine = card;
    if (auto_close_ms > 0) card_timer = clock.set_timeout(() => card === mine && close_island_card(), auto_close_ms);
    return card;
  }

  function close_island_card() {
    if (!card) return;
    const closing = card;
    card = null;
    if (card_timer !== null) clock.clear_timeout(card_timer);
    card_timer = null;
    // A leaving card is no island card any more (queries for the shown card
    // do not find it); it keeps its size and place while it shrinks.
    const r = rect_of(closing);
    Object.assign(closing.style, { width: `${r.width}px`, height: `${r.height}px`, boxSizing: "border-box" });
    closing.classList.replace("island-card", "island-card-leaving");
    closing.classList.add("closing");
    const duration = morph_to_notch(closing);
    clock.set_timeout(() => {
      closing.remove();
      settle_notch();
    }, duration + 40);
    restore_click_through();
  }

  // Forgets what left the page, removes what stayed closing and shows a
  // notch left hidden.
  const stale = new WeakSet();
  function recover() {
    for (const node of document.querySelectorAll(".island-card-leaving, .island-home.closing, .text-box.closing")) {
      if (stale.has(node)) node.remove();
      else stale.add(node);
    }
    if (card && !card.isConnected) card = null;
    if (home && !home.isConnected) home = null;
    if (!something_shown() && notch.classList.contains("morphing")) {
      log.warn("la isla había quedado escondida: la recupero");
      notch.classList.remove("morphing");
    }
    clock.set_timeout(recover, RECOVERY_MS);
  }
  clock.set_timeout(recover, RECOVERY_MS);

  // ---- the viewer, the toast and the glow ----

  async function open_image_viewer(path, list = [path]) {
    if (!path) return;
    let data;
    let mime;
    try {
      [data, mime] = await invoke("image_for_view", { path });
    } catch (error) {
      log.error("visor", error);
      return;
    }
    close_island(true);
    const index = Math.max(0, list.indexOf(path));
    const head = element("div", "viewer-head");
    head.append(element("b", "", String(path).split(/[\\/]/).pop()), element("span", "", "Imagen"));
    const step = (delta) => open_image_viewer(list[(index + delta + list.length) % list.length], list);
    if (list.length > 1) {
      head.append(
        button("Anterior", "", () => step(-1)),
        element("span", "", `${index + 1} de ${list.length}`),
        button("Siguiente", "", () => step(1)),
      );
      quietly(deps.focus_window?.());
    }
    head.append(
      button("Abrir en su programa", "", () => quietly(invoke("image_action", { path, action: "open" }))),
      button("Mostrar en la carpeta", "", () => quietly(invoke("image_action", { path, action: "reveal" }))),
      button("Cerrar", "", () => close_island_card()),
    );
    const img = element("img", mime === "image/png" ? "viewer-image checker" : "viewer-image");
    img.src = `data:${mime};base64,${data}`;
    const ask = button("Preguntale a Velko", "", () => {
      close_island_card();
      deps.drops?.()?.attach_file(path);
    });
    const viewer = show_island_card([head, img, ask], 0, "as-viewer clickable");
    viewer.dataset.count = String(list.length);
    viewer_keys = (event) => {
      if (card !== viewer || list.length < 2) return;
      if (event.key === "ArrowRight") step(1);
      else if (event.key === "ArrowLeft") step(-1);
      else if (event.key === "Escape") close_island_card();
      else return;
      event.preventDefault();
    };
    make_clickable();
  }

  function show_cursor_toast(text, ms = TOAST_MS) {
    toast?.remove();
    const made = element("div", "cursor-toast", text);
    made.style.left = `${overlay.o.buddy.x + 22}px`;
    made.style.top = `${overlay.o.buddy.y + 30}px`;
    document.body.appendChild(made);
    toast = made;
    clock.set_timeout(() => {
      made.classList.add("leaving");
      clock.set_timeout(() => made.remove(), 250);
    }, ms);
  }

  function set_driving(on) {
    driving = Boolean(on);
    if (driving && !glow) {
      glow = element("div", "drive-glow");
      document.body.appendChild(glow);
    } else if (!driving && glow) {
      glow.remove();
      glow = null;
    }
    update_notch_label();
  }

  const needs_session = (then) => (payload) => {
    if (!deps.session.signed_in()) return overlay.show_login_card();
    return then(payload);
  };

  return {
    update_notch_label,
    notch_element: () => notch,
    driving: () => driving,
    // A track change rebuilds the home view in place (the player or the
    // greeting); other views keep what they show.
    rebuild_home() {
      if (home && view_mode === "home" && !home.hidden) show_island_home();
    },
    hold_to_open,
    peek,
    rects() {
      const nodes = [card, home, peeking ? notch : null].filter((node) => node && !node.classList.contains("closing"));
      return nodes.map(rect_of);
    },
    chat_view_open: () => chat_draft_input !== null && home !== null,
    refresh_chat_view,
    home_open: () => home !== null,
    close_home: () => close_island(true),
    notch_busy: () => notch.classList.contains("on"),
    notch_peeking: () => notch.classList.contains("peek"),
    open_island,
    close_island,
    show_island_card,
    close_island_card,
    shown_card: () => card,
    show_island_home,
    show_saved_view,
    show_chat_view,
    open_report,
    open_image_viewer,
    show_cursor_toast,
    morph_from,
    morph_to_notch,
    handlers: {
      "cursor-toast": (payload) => show_cursor_toast(String(payload?.text ?? "")),
      driving: set_driving,
      "settings-panel": (open) => notch.classList.toggle("panel-open", Boolean(open)),
      "open-file": needs_session((path) => open_image_viewer(String(path))),
      "open-saved": needs_session(() => {
        peek(true);
        clock.set_timeout(() => show_saved_view(), SAVED_DELAY_MS);
      }),
      "report-problem": needs_session(() => open_report()),
    },
  };
}
