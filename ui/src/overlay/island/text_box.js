// The other ways in: the typing box (double Ctrl), dictation into the
// program in front, the suggestions card after the welcome tour, the
// onboarding window's demo turns and the account events' greetings, the
// island's first-run intro and the check that sends a new account to the
// onboarding window.

import { element_maker } from "../common/dom.js";
import { shortcut_label } from "./island_rules.js";
import { PHRASES } from "../voice/phrases.js";
import { RelayError } from "../voice/relay.js";
import { decode_base64, microphone_error } from "../buddy/overlay.js";

export const EMPTY_WITH_ATTACHMENT = "¿Qué es esto? Explicamelo.";
export const TOUR_FRESH_MS = 4000;
const FOCUS_GRACE_MS = 1500;
const REFOCUS_MS = 50;
const BLUR_CLOSE_MS = 150;
const INPUT_FOCUS_MS = 30;
const CLOSE_REMOVE_MS = 260;
const DICTATION_LIMIT = 2000;
const DICTATION_FAILED = "No pude escribir lo que dictaste. Probá de nuevo.";
const NOTICE_MS = 4000;
const SUGGESTIONS_MS = 60000;
const INTRO_DELAY_MS = 500;
const FORGE_MS = 3600;
const INTRO_KEY = "isla-forjada";

export const demo_prompts = {
  help: "(bienvenida) acabamos de conocernos en la bienvenida y te pedí: mostrame cómo me ayudarías. primero mostrame tres cosas reales que ves en mi pantalla, diciendo en una frase corta qué podrías hacer con cada una según lo que sabés de mí, y cerrá con una frase: cuando me trabe, que mantenga el atajo y te pregunte. todo eso es lo que decís en voz alta. después del texto hablado poné SÍ O SÍ estas tres marcas, en este orden y con coordenadas reales de la captura: [OVAL:x1,y1,x2,y2:etiqueta] alrededor de un ícono (por ejemplo de la barra de tareas), [BOX:x1,y1,x2,y2:etiqueta] encerrando un grupo de cosas juntas (íconos del escritorio, una parte de una ventana) y [MARK:x1,y1,x2,y2] sobre un texto corto (el nombre de un acceso directo, un título). recién después de las marcas armá una nota de tres tarjetas con [NOTE:..|3]: cada tarjeta es una situación de mi semana en la que te pediría ayuda, con el programa como rótulo, mi pregunta como título y un dibujito simple con un círculo de marcador en lo importante.",
  final:
    "(bienvenida final) cerrá la bienvenida. en dos o tres frases cortas resumí quién soy y qué quiero lograr según lo que sabés de mí. dibujame con [NOTE:mi camino|1] un mapita con tres círculos unidos por flechas (de dónde vengo, en qué ando, a dónde voy), un círculo de marcador en el del medio y el título como pregunta mía. terminá diciendo que vas a estar conmigo en ese camino, con mi nombre.",
};

// deps: document, window, invoke, relay, clock, overlay, drops, island(),
// session, store (safe storage), sounds {play_chime, play_forge}, log.
export function create_text_box(deps) {
  const { document, invoke, relay, clock, overlay, drops, session, store, log } = deps;
  const island = () => deps.island();
  const quietly = (promise) => Promise.resolve(promise).catch(() => {});

  let box = null;
  let suggestions = null;
  let dictating = false;
  let tour = { value: false, at: -Infinity };
  let intro_pending = false;
  let emit = () => {};
  let focus_window = () => {};

  const element = element_maker(document);

  const tour_active = () => tour.value && clock.now() - tour.at < TOUR_FRESH_MS;

  // ---- the text box ----

  function open_text_box() {
    if (box || !session.signed_in()) return;
    const source = island().rects()[0] ?? null;
    island().close_island_card();
    island().close_island?.(true);
    const form = element("form", "text-box");
    const input = element("input", "text-box-input");
    input.placeholder = "Preguntame lo que quieras…";
    input.autocomplete = "off";
    const send = element("button", "text-box-send");
    send.type = "submit";
    send.title = "Enviar";
    send.innerHTML =
      '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true"><path d="M12 19V5M5 12l7-7 7 7" fill="none" stroke="#fff" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/></svg>';
    form.append(input, send);
    document.body.appendChild(form);
    const opened_at = clock.now();
    const mine = { form, input };
    box = mine;
    island().morph_from?.(form, source);
    drops.bind_box(mine);
    overlay.o.click_through_known = true;
    quietly(invoke("set_click_through", { enabled: false }));
    quietly(focus_window());
    clock.set_timeout(() => box === mine && input.focus(), INPUT_FOCUS_MS);

    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const attachment = drops.take_attachment();
      const typed = input.value.trim();
      const question = typed || (attachment ? EMPTY_WITH_ATTACHMENT : "");
      close_text_box();
      if (question) overlay.run_typed_request(drops.attachment_text(question, attachment));
    });
    input.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        close_text_box();
      }
    });
    input.addEventListener("paste", (event) => drops.paste_image(event));
    input.addEventListener("blur", () => {
      if (clock.now() - opened_at < FOCUS_GRACE_MS) {
        clock.set_timeout(() => box === mine && input.focus(), REFOCUS_MS);
      } else {
        clock.set_timeout(() => box === mine && close_text_box(), BLUR_CLOSE_MS);
      }
    });
  }

  function close_text_box() {
    if (!box) return;
    const { form } = box;
    box = null;
    drops.bind_box(null);
    form.classList.add("closing");
    island().morph_to_notch?.(form);
    clock.set_timeout(() => form.remove(), CLOSE_REMOVE_MS);
    if (String(overlay.o.bubble_text ?? "").startsWith("📎")) overlay.show_bubble(null);
    overlay.o.click_through_known = false;
    quietly(invoke("set_click_through", { enabled: true }));
  }

  function on_text_mode() {
    if (!session.signed_in()) return;
    if (box) close_text_box();
    else open_text_box();
  }

  // ---- dictation ----

  async function on_dictate_pressed() {
    if (dictating || overlay.o.recording || tour_active() || !session.signed_in()) return;
    try {
      await invoke("start_recording");
    } catch {
      await overlay.report_error(microphone_error());
      return;
    }
    dictating = true;
    overlay.set_state("listening", "dictando…");
    overlay.show_bubble("te escucho: dictá y soltá ✍️");
    deps.sounds.play_chime("listen");
  }

  async function on_dictate_released() {
    if (!dictating) return;
    dictating = false;
    overlay.set_state("processing", "escribiendo…");
    overlay.show_bubble("escribiendo…");
    try {
      const wav = decode_base64(await invoke("stop_recording"));
      const form = new FormData();
      form.append("audio", new Blob([wav], { type: "audio/wav" }), "voz.wav");
      const heard = await (await relay.relay_fetch("/transcribe", { method: "POST", body: form })).json();
      const raw = typeof heard?.text === "string" ? heard.text : "";
      if (!raw.trim()) throw new Error("sin-audio");
      const response = await relay.relay_fetch("/dictate", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ text: raw }),
      });
      const cleaned = await response.json().catch(() => ({}));
      const text = typeof cleaned?.text === "string" && cleaned.text ? cleaned.text : raw;
      await invoke("type_text", { text: text.slice(0, DICTATION_LIMIT) });
      deps.sounds.play_chime("done");
      overlay.show_bubble(null);
    } catch (error) {
      const text = String(error?.message ?? error);
      if (text.includes("sin-microfono")) {
        overlay.set_state("idle");
        await overlay.report_error(microphone_error());
        return;
      }
      if (text.includes("sin-audio")) {
        overlay.show_bubble(null);
      } else {
        log.error("dictado", error);
        overlay.show_bubble(DICTATION_FAILED);
        clock.set_timeout(() => overlay.o.state === "idle" && overlay.show_bubble(null), NOTICE_MS);
      }
    } finally {
      if (overlay.o.state !== "speaking") overlay.set_state("idle");
    }
  }

  // ---- suggestions ----

  function close_suggestions() {
    if (!suggestions) return;
    suggestions.remove();
    suggestions = null;
    overlay.o.click_through_known = false;
    quietly(invoke("set_click_through", { enabled: true }));
  }

  function show_suggestions(list) {
    close_suggestions();
    const card = element("div", "suggestions");
    card.append(element("div", "suggestions-caption", "Probá pedirme…"));
    for (const text of list.slice(0, 3)) {
      const button = element("button", "suggestion", text);
      button.addEventListener("click", () => {
        close_suggestions();
        overlay.run_typed_request(text);
      });
      card.append(button);
    }
    const close = element("button", "suggestions-close", "×");
    close.title = "Cerrar";
    close.addEventListener("click", close_suggestions);
    card.append(close);
    const { x, y } = overlay.o.buddy;
    const { innerWidth, innerHeight } = deps.window;
    card.style.left = `${Math.max(16, Math.min(x + 30, innerWidth - 340))}px`;
    card.style.top = `${Math.max(16, Math.min(y + 40, innerHeight - 200))}px`;
    document.body.appendChild(card);
    suggestions = card;
    clock.set_timeout(() => suggestions === card && close_suggestions(), SUGGESTIONS_MS);
  }

  // ---- onboarding and the account ----

  function island_intro(force = false) {
    if (!force && store.get(INTRO_KEY)) return;
    store.set(INTRO_KEY, "1");
    const notch = document.querySelector("#notch");
    if (notch) {
      notch.classList.remove("forge");
      void notch.offsetWidth;
      notch.classList.add("forge");
      clock.set_timeout(() => notch.classList.remove("forge"), FORGE_MS);
    }
    deps.sounds.play_forge?.();
  }

  async function check_onboarding() {
    try {
      const response = await relay.plain_post("/me", {});
      if (!response.ok) return false;
      const body = await response.json();
      if (body?.onboarded === true) {
        store.set(INTRO_KEY, "1");
        return false;
      }
      intro_pending = true;
      await invoke("open_onboarding");
      return true;
    } catch {
      return false;
    }
  }

  function on_onboarding_active(value) {
    const active = value === true;
    if (tour.value && !active && intro_pending) {
      intro_pending = false;
      clock.set_timeout(() => island_intro(), INTRO_DELAY_MS);
    }
    tour = { value: active, at: clock.now() };
  }

  async function on_onboarding_demo(payload) {
    const kind = payload?.kind;
    tour = { value: false, at: clock.now() };
    const prompt = demo_prompts[kind] ?? demo_prompts.help;
    await overlay.run_typed_request(prompt);
    quietly(emit("onboarding-demo-done", { kind }));
    if (kind === "final") {
      const list = Array.isArray(payload?.suggestions) ? payload.suggestions : [];
      if (list.length) show_suggestions(list);
      let combo = "";
      try {
        combo = (await invoke("get_settings"))?.pushToTalk ?? "";
      } catch {
        // The hint names the shortcut only when the settings answer.
      }
      island().show_cursor_toast?.(`mantené ${shortcut_label(combo)} y preguntame algo (◕‿◕)`, 6000);
    }
  }

  function on_already_running() {
    overlay.show_bubble("¡Ya estoy abierto! (◕‿◕) Mantené tu atajo y hablame.");
    clock.set_timeout(() => overlay.o.state === "idle" && overlay.show_bubble(null), NOTICE_MS);
  }

  const handlers = {
    "text-mode": on_text_mode,
    "dictate-pressed": on_dictate_pressed,
    "dictate-released": on_dictate_released,
    "onboarding-active": on_onboarding_active,
    "onboarding-demo": on_onboarding_demo,
    "signed-out": () => {
      overlay.reset_turn();
      quietly(invoke("open_onboarding"));
    },
    "signed-in-returning": () => overlay.report_error(new RelayError(PHRASES.bienvenida, "bienvenida")),
    "already-running": on_already_running,
  };

  return {
    tour_active,
    is_open: () => box !== null,
    rect() {
      if (!box) return null;
      const r = box.form.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    },
    suggestions_rect() {
      if (!suggestions) return null;
      const r = suggestions.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    },
    open_text_box,
    close_text_box,
    show_suggestions,
    close_suggestions,
    island_intro,
    check_onboarding,
    mark_island_intro_pending() {
      if (!store.get(INTRO_KEY)) intro_pending = true;
    },
    // Wires the events; `bridge` gives emit and the window focus.
    async listen({ listen, bridge }) {
      emit = (event, payload) => bridge?.emit?.(event, payload);
      focus_window = () => bridge?.current_window?.set_focus?.();
      for (const [name, handler] of Object.entries(handlers)) await listen(name, handler);
    },
  };
}
