// The settings page: a drop-down panel that edits the settings record, start
// at login, the voice, the microphone test, the shortcuts, the assistant's
// memory, the connected accounts, the release notes and the manual update.

import { check_for_update, create_connectors, google_services, release_notes } from "../shared/changelog.js";
import { app_platform, core_tokens, create_account, create_session } from "../shared/session.js";
import { element_maker, message_of } from "../shared/dom.js";
import { draw_meter, read_level } from "../shared/meter.js";
import { safe_storage, window_storage } from "../shared/storage.js";
import { system_texts } from "../shared/system_texts.js";
import { catalog_matches, held_modifiers, is_modifier_key, label_colour, shortcut_label } from "./labels.js";

export const PANELS = [
  { id: "cuenta", label: "Cuenta", group: "General", subtitle: "Tu sesión y tu cuenta de Velko." },
  {
    id: "integraciones",
    label: "Integraciones",
    group: "General",
    subtitle: "Conectá tus cuentas y Velko trabaja con ellas por vos.",
  },
  { id: "general", label: "General", group: "General", subtitle: "Cómo me comporto en tu compu." },
  { id: "voz", label: "Voz", group: "Asistente", subtitle: "Elegí cómo sueno. Tocá ▶ para escuchar." },
  { id: "micro", label: "Micrófono", group: "Asistente", subtitle: "Probá que te escucho bien." },
  { id: "atajos", label: "Atajos", group: "Asistente", subtitle: "Las teclas para hablarme." },
  { id: "memoria", label: "Memoria", group: "Asistente", subtitle: "Lo que sé de vos para ayudarte mejor." },
  { id: "cursor", label: "Puntero", group: "Asistente", subtitle: "Cómo me ves al lado del mouse." },
  { id: "labs", label: "Labs", group: "Más", subtitle: "Funciones en prueba, solo para algunas personas." },
  { id: "novedades", label: "Novedades", group: "Más", subtitle: "Lo nuevo de esta versión." },
  { id: "ayuda", label: "Ayuda", group: "Más", subtitle: "Lo guardado, problemas y el tour." },
];

export const COLOURS = ["#ef4444", "#1f6fe0", "#eab308", "#10b981"];
export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5];
const DEFAULT_ACCENT = "#1f6fe0";
const SAVED = "Guardado ✓";
const TOAST_MS = 1600;
const FOCUS_GRACE_MS = 600;
const OPEN_MS = 280;
const CLOSE_WAIT_MS = 280;
const HIDE_AFTER_MS = 30;
const MIC_TICK_MS = 70;
const MIC_TEST_MS = 5000;
const MIC_BARS = 34;
const MEMORY_LIMIT = 1500;
const SHORTCUT_HINT = "Tocá un atajo y apretá la combinación nueva. Esc cancela.";

const speed_of = (settings) => (settings?.voiceSpeed ? settings.voiceSpeed : 1.25);
const speed_text = (speed) => `${speed}x`;

// deps: bridge (the framework interface), window, relay_base_url, and for
// tests: fetch, random.
export function start_settings(deps) {
  const { bridge, window } = deps;
  const { document } = window;
  const invoke = (name, args = {}) => bridge.invoke(name, args);
  const storage = window_storage(window);
  const store = safe_storage(storage);
  const fetch = deps.fetch ?? ((url, init) => window.fetch(url, init));
  const random = deps.random ?? Math.random;
  const now = () => Date.now();
  const mac = app_platform(window.navigator.userAgent) === "mac";
  const texts = system_texts(window.navigator.userAgent);
  const session = create_session(storage, core_tokens(invoke));
  const account = create_account({
    base_url: deps.relay_base_url,
    fetch,
    session,
    platform: app_platform(window.navigator.userAgent),
  });
  const sleep = (ms) => new Promise((resolve) => window.setTimeout(resolve, ms));
  const connectors = create_connectors({
    base_url: deps.relay_base_url,
    fetch,
    auth_headers: account.auth_headers,
    ready: session.ready,
    invoke,
    clock: { now, sleep },
  });

  const state = {
    settings: {},
    voices: null,
    default_voice: null,
    voices_failed: false,
    gender: "",
    recording: null,
    modifiers: [],
    preview: null,
    opened_at: now(),
    closing: false,
    mic_running: false,
    catalog: null,
    connections: [],
    connecting: null,
    integrations_failed: false,
    panel: "cuenta",
    memory_limit: MEMORY_LIMIT,
    query: "",
    editing_label: null,
  };

  const h = element_maker(document);
  const $ = (selector) => document.querySelector(selector);
  const panel_box = $(".panel");
  const sections = $(".sections");

  // ---- Toast ----
  let toast_timer = null;
  function toast(text) {
    const box = $(".toast");
    box.textContent = text;
    box.hidden = false;
    if (toast_timer !== null) window.clearTimeout(toast_timer);
    toast_timer = window.setTimeout(() => {
      box.hidden = true;
      toast_timer = null;
    }, TOAST_MS);
  }

  // ---- Saving ----
  async function save(changes) {
    const before = state.settings;
    const merged = { ...before, ...changes };
    state.settings = merged;
    try {
      const saved = await invoke("save_settings", { settings: merged });
      state.settings = saved && typeof saved === "object" ? saved : merged;
      toast(SAVED);
    } catch (error) {
      state.settings = before;
      toast(message_of(error));
    }
    render();
  }

  // ---- Rows ----
  const row = (title, small, control, extra = {}) =>
    h(
      "div",
      { class: "row " + (extra.class ?? "") },
      h("div", { class: "row-text" }, h("strong", {}, title), small ? h("small", { class: extra.small_class }, small) : null),
      control ? h("div", { class: "row-control" }, control) : null,
    );

  const switches = new Map(); // key -> input
  function toggle(key) {
    const input = h("input", {
      type: "checkbox",
      role: "switch",
      on: { change: () => save({ [key]: input.checked }) },
    });
    switches.set(key, input);
    return h("label", { class: "switch" }, input, h("span", { class: "knob" }));
  }

  function button(text, on_click, props = {}) {
    return h("button", { type: "button", ...props, on: { click: on_click } }, text);
  }

  // ---- Panels ----
  const built = {};
  const nav = $(".nav");
  const nav_entries = new Map();

  function build_nav() {
    let group = null;
    for (const panel of PANELS) {
      if (panel.group !== group) {
        group = panel.group;
        nav.append(h("div", { class: "group" }, group));
      }
      const entry = h("button", { type: "button", class: "nav-entry", on: { click: () => pick(panel.id) } }, panel.label);
      entry.dataset.panel = panel.id;
      if (panel.id === "labs") entry.hidden = true;
      nav_entries.set(panel.id, entry);
      nav.append(entry);
    }
  }

  function pick(id) {
    show_panel(id);
    if (id === "memoria") load_memory();
  }

  function show_panel(id) {
    const panel = PANELS.find((p) => p.id === id);
    if (!panel) return;
    state.panel = id;
    for (const [key, entry] of nav_entries) entry.classList.toggle("current", key === id);
    for (const [key, section] of Object.entries(built)) section.hidden = key !== id;
    $(".title").textContent = panel.label;
    $(".subtitle").textContent = panel.subtitle;
    if (id === "cuenta") refresh_account();
    if (id === "integraciones") load_integrations();
  }

  // cuenta
  const session_email = h("small");
  let delete_armed = null;
  const delete_button = button("Borrar cuenta", () => delete_account(), { class: "danger" });
  const delete_note = h("small", { class: "error" });
  built.cuenta = h(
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
    show_user();
    close();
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
    show_user();
    close();
  }

  async function refresh_account() {
    const me = await account.post_json("/me");
    if (me) nav_entries.get("labs").hidden = !me.labs;
  }

  // general
  const login_switch = h("input", {
    type: "checkbox",
    role: "switch",
    on: { change: () => change_autostart() },
  });
  const update_status = h("small", {}, "Fijate si hay una versión nueva de Velko: si la hay, se instala sola.");
  const update_button = button("Buscar actualización", () => manual_update());
  built.general = h(
    "section",
    {},
    row(
      "Iniciar con la compu",
      "Me abro solo cuando prendés la compu.",
      h("label", { class: "switch" }, login_switch, h("span", { class: "knob" })),
    ),
    row(
      "Mostrar en grabaciones de pantalla",
      "Si lo apagás, no aparezco cuando grabás o compartís pantalla (Zoom, Meet, OBS).",
      toggle("showInRecordings"),
    ),
    row(
      "Aviso de estafas",
      "Si un mail o una página parece una estafa (te apura, te pide la clave, dice que ganaste algo), te aviso. Solo miro el título de la ventana, sin mandar nada.",
      toggle("scamAlerts"),
    ),
    row("Subtítulos", "Muestro abajo de la pantalla lo que voy diciendo.", toggle("subtitles")),
    h(
      "div",
      { class: "row" },
      h("div", { class: "row-text" }, h("strong", {}, "Buscar actualización"), update_status),
      h("div", { class: "row-control" }, update_button),
    ),
    row(
      "Ocultar el puntero flotante",
      "No te sigo por la pantalla: aparezco solo cuando me hablás.",
      toggle("hideBuddy"),
    ),
  );

  async function change_autostart() {
    const wanted = login_switch.checked;
    try {
      if (wanted) await bridge.autostart.enable();
      else await bridge.autostart.disable();
      toast(SAVED);
    } catch (error) {
      login_switch.checked = !wanted;
      toast(message_of(error));
    }
  }

  async function manual_update() {
    update_button.disabled = true;
    const result = await check_for_update(
      { updater: bridge.updater, restart: () => bridge.process.restart(), warn: (...a) => console.warn(...a) },
      (text) => {
        update_status.textContent = text;
      },
    );
    if (result !== "installing") update_button.disabled = false;
  }

  // voz
  const gender_chips = [
    ["", "Todas"],
    ["female", "Mujer"],
    ["male", "Varón"],
  ].map(([value, text]) => {
    const chip = button(text, () => {
      state.gender = value;
      render();
    }, { class: "chip" });
    chip.dataset.gender = value;
    return chip;
  });
  const voice_list = h("div", { class: "voices" });
  const speed_chips = SPEEDS.map((speed) => {
    const chip = button(speed_text(speed), () => change_speed(speed), { class: "chip" });
    chip.dataset.speed = String(speed);
    return chip;
  });
  built.voz = h(
    "section",
    {},
    h("div", { class: "chips" }, gender_chips),
    voice_list,
    row(
      "Conversación en tiempo real",
      "Te contesto al instante y me podés interrumpir apretando el atajo mientras hablo.",
      toggle("realtimeVoice"),
    ),
    row("Velocidad", null, h("div", { class: "chips" }, speed_chips)),
  );

  const selected_voice = () => state.settings.voiceId ?? state.default_voice;

  function stop_preview() {
    if (state.preview) {
      try {
        state.preview.pause();
      } catch {
        // Already stopped.
      }
    }
    state.preview = null;
  }

  function play_preview(voice, quiet = false) {
    stop_preview();
    if (!voice?.previewUrl) return;
    const audio = new window.Audio(voice.previewUrl);
    audio.playbackRate = speed_of(state.settings);
    state.preview = audio;
    Promise.resolve()
      .then(() => audio.play())
      .catch(() => {
        if (!quiet) toast("No pude reproducir la muestra");
      });
  }

  async function change_speed(speed) {
    await save({ voiceSpeed: speed });
    const voice = (state.voices ?? []).find((v) => v.id === selected_voice());
    if (voice) play_preview(voice, true);
  }

  function draw_voices() {
    if (state.voices_failed) {
      voice_list.replaceChildren(h("p", { class: "note" }, "No pude cargar las voces. Fijate la conexión."));
      return;
    }
    const shown = (state.voices ?? []).filter(
      (voice) => !state.gender || String(voice.gender ?? "").toLowerCase() === state.gender,
    );
    if (shown.length === 0) {
      voice_list.replaceChildren(h("p", { class: "note" }, state.voices ? "No hay voces así." : "Cargando voces…"));
      return;
    }
    voice_list.replaceChildren(
      ...shown.map((voice) => {
        const line = h(
          "div",
          {
            class: "voice" + (voice.id === selected_voice() ? " selected" : ""),
            on: { click: () => save({ voiceId: voice.id, voiceName: voice.name }) },
          },
          h("span", { class: "voice-text" }, h("strong", {}, voice.name), h("small", {}, voice.description ?? "")),
          voice.previewUrl
            ? h(
                "button",
                {
                  type: "button",
                  class: "play",
                  title: "Escuchar a " + voice.name,
                  on: {
                    click: (event) => {
                      event.stopPropagation();
                      play_preview(voice);
                    },
                  },
                },
                "▶",
              )
            : null,
        );
        line.dataset.voice = voice.id;
        return line;
      }),
    );
  }

  async function load_voices() {
    const answer = await account.post_json("/voices");
    if (!answer) {
      state.voices_failed = true;
    } else {
      state.voices = Array.isArray(answer.voices) ? answer.voices : [];
      state.default_voice = answer.defaultVoiceId ?? null;
    }
    draw_voices();
  }

  // micro
  const bars = Array.from({ length: MIC_BARS }, () => h("span", { class: "bar" }));
  const mic_status = h("small", { class: "mic-status" });
  const mic_button = button("Probar micrófono", () => mic_test());
  let mic_timer = null;
  built.micro = h(
    "section",
    {},
    h(
      "div",
      { class: "row" },
      h(
        "div",
        { class: "row-text" },
        h("strong", {}, "Micrófono"),
        h("small", {}, "Micrófono del sistema"),
        h("small", {}, `${texts.microphone_choice} Los integrados o con cable andan mejor que los Bluetooth.`),
      ),
    ),
    h("div", { class: "meter" }, bars),
    h("div", { class: "mic-line" }, mic_button, mic_status),
  );

  function reset_bars() {
    for (const bar of bars) {
      bar.style.height = "6px";
      bar.classList.remove("lit");
    }
  }

  async function mic_test() {
    try {
      await invoke("start_recording");
    } catch (error) {
      mic_status.textContent = "No pude usar el micrófono: " + message_of(error);
      return;
    }
    state.mic_running = true;
    mic_button.disabled = true;
    mic_status.textContent = "Hablá un poquito…";
    const started = now();
    let heard = 0;
    const tick = async () => {
      if (now() - started >= MIC_TEST_MS) {
        mic_timer = null;
        state.mic_running = false;
        invoke("stop_recording").catch(() => {});
        mic_button.disabled = false;
        reset_bars();
        mic_status.textContent =
          heard > 500
            ? "¡Te escucho perfecto!"
            : "Casi no te escuché. Revisá que el micrófono esté conectado y con permiso.";
        return;
      }
      const level = await read_level(invoke);
      draw_meter(bars, level, { base: 6, span: 34, random });
      if (level > 0.03) heard += MIC_TICK_MS;
      if (state.mic_running) mic_timer = window.setTimeout(tick, MIC_TICK_MS);
    };
    mic_timer = window.setTimeout(tick, MIC_TICK_MS);
  }

  function stop_mic_test() {
    if (!state.mic_running) return;
    state.mic_running = false;
    if (mic_timer !== null) window.clearTimeout(mic_timer);
    mic_timer = null;
    mic_button.disabled = false;
    reset_bars();
    invoke("stop_recording").catch(() => {});
  }

  // atajos
  const shortcut_hint = h("p", { class: "note hint" }, SHORTCUT_HINT);
  const key_buttons = {};
  const key_button = (field) => {
    const made = button("", () => start_recording_field(field), { class: "keys" });
    made.dataset.field = field;
    key_buttons[field] = made;
    return made;
  };
  built.atajos = h(
    "section",
    {},
    row("Hablar", "Mantenelo apretado mientras hablás.", key_button("pushToTalk")),
    row("Escribir", "Para escribirme en vez de hablar.", h("span", { class: "fixed-keys" }, "Ctrl dos veces")),
    row(
      "Dictar",
      "Mantenelo, hablá y lo escribo donde tengas el cursor, en cualquier programa.",
      key_button("dictate"),
    ),
    row("Dictado activado", "Si lo apagás, el atajo de dictar no hace nada.", toggle("dictation")),
    shortcut_hint,
  );

  function start_recording_field(field) {
    state.recording = field;
    state.modifiers = [];
    render();
  }

  function end_recording(combination) {
    const field = state.recording;
    state.recording = null;
    state.modifiers = [];
    shortcut_hint.textContent = SHORTCUT_HINT;
    if (combination) save({ [field]: combination });
    else render();
  }

  function recorder_key_down(event) {
    event.preventDefault();
    if (event.key === "Escape") {
      end_recording(null);
      return;
    }
    const held = held_modifiers(event);
    if (is_modifier_key(event.key)) {
      if (held.length > state.modifiers.length) state.modifiers = held;
      // Dictation is watched as modifiers only, so a key would never fire it.
      shortcut_hint.textContent =
        state.recording === "dictate"
          ? "Soltá para usar solo esas teclas."
          : "Soltá para usar solo esas teclas, o sumá otra tecla.";
      return;
    }
    if (state.recording === "dictate") return;
    const code = event.code;
    if (held.length === 0 && !/^F\d{1,2}$/.test(code)) return;
    end_recording([...held, code].join("+"));
  }

  function recorder_key_up(event) {
    event.preventDefault();
    // Only letting go of a modifier ends a modifier-only recording: the
    // release of a key dictation ignored is not the person's choice yet.
    if (!is_modifier_key(event.key)) return;
    if (state.modifiers.length >= 2) end_recording(state.modifiers.join("+"));
  }

  // memoria
  const memory_text = h("textarea", {
    rows: 10,
    maxLength: MEMORY_LIMIT,
    placeholder:
      "Todavía no recuerdo nada. Escribí acá cosas tuyas, una por línea: cómo te llamás, a qué te dedicás, cómo te gusta que te responda…",
    on: { input: () => draw_count() },
  });
  const memory_count = h("span", { class: "count" });
  let wipe_armed = null;
  const wipe_button = button("Borrar todo", () => wipe_memory(), { class: "ghost" });
  built.memoria = h(
    "section",
    {},
    h("div", { class: "row-text" }, h("strong", {}, "Lo que recuerdo de vos")),
    memory_text,
    h(
      "p",
      { class: "note" },
      "Una cosa por línea. Podés corregir, borrar o escribir de nuevo lo que quieras. ",
      memory_count,
    ),
    h("div", { class: "buttons" }, button("Guardar", () => save_memory(memory_text.value)), wipe_button),
  );

  function draw_count() {
    const length = memory_text.value.length;
    memory_count.textContent = `${length} / ${state.memory_limit} caracteres`;
    memory_count.classList.toggle("full", length >= state.memory_limit);
  }

  function show_memory(answer) {
    if (Number.isFinite(answer.limit) && answer.limit > 0) {
      state.memory_limit = answer.limit;
      memory_text.maxLength = answer.limit;
    }
    memory_text.value = (Array.isArray(answer.notes) ? answer.notes : []).join("\n");
    draw_count();
  }

  async function load_memory() {
    const answer = await account.post_json("/memory");
    if (!answer) {
      memory_text.placeholder = "No pude cargar tu memoria. Fijate la conexión a internet.";
      return;
    }
    show_memory(answer);
  }

  async function save_memory(text) {
    const answer = await account.post_json("/memory/save", { notes: text });
    if (!answer) {
      toast("No pude guardar");
      return;
    }
    show_memory(answer);
    toast(SAVED);
  }

  function wipe_memory() {
    if (!wipe_armed) {
      wipe_button.textContent = "¿Seguro? Tocá de nuevo";
      wipe_armed = window.setTimeout(() => {
        wipe_armed = null;
        wipe_button.textContent = "Borrar todo";
      }, 4000);
      return;
    }
    window.clearTimeout(wipe_armed);
    wipe_armed = null;
    wipe_button.textContent = "Borrar todo";
    save_memory("");
  }

  // cursor
  const colour_buttons = COLOURS.map((colour) => {
    const made = button("", () => save({ cursorColor: colour }), { class: "colour", title: colour });
    made.style.background = colour;
    made.dataset.colour = colour;
    return made;
  });
  built.cursor = h(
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

  // labs
  built.labs = h(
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

  // novedades
  built.novedades = h(
    "section",
    {},
    row("Versión " + release_notes.version, release_notes.date, null),
    release_notes.items.map((item) => row(item.title, item.text, null)),
  );

  // ayuda
  built.ayuda = h(
    "section",
    {},
    row(
      "Reportar un problema",
      "Contanos qué pasó y lo arreglamos.",
      button("Reportar", () => {
        bridge.emit("report-problem").catch(() => {});
        close();
      }),
    ),
    row(
      "Repetir la bienvenida",
      "El tour del principio, de nuevo.",
      button("Repetir", async () => {
        await account.plain_post("/onboarding/reset").catch(() => {});
        invoke("open_onboarding").catch(() => {});
        close();
      }),
    ),
  );

  // integraciones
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
  built.integraciones = h("section", {}, search, integration_note, connected_box, grid_heading, grid);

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

  const service_name = (slug) =>
    (state.catalog ?? []).find((item) => item.slug === slug)?.name ??
    google_services.find((s) => s.key === slug)?.name ??
    slug;

  function logo(item_or_slug) {
    const item =
      typeof item_or_slug === "string" ? (state.catalog ?? []).find((i) => i.slug === item_or_slug) : item_or_slug;
    const name = item?.name ?? service_name(item_or_slug);
    const letter = h("span", { class: "logo letter" }, String(name ?? "?").charAt(0).toUpperCase());
    if (!item?.logo) return letter;
    const image = h("img", { class: "logo", src: item.logo, alt: "" });
    image.addEventListener("error", () => image.replaceWith(letter), { once: true });
    return image;
  }

  const date_format = new Intl.DateTimeFormat("es-AR", { day: "numeric", month: "short", timeZone: "UTC" });
  function connected_date(text) {
    const when = new Date(String(text ?? "").replace(" ", "T") + "Z");
    return Number.isNaN(when.getTime()) ? String(text ?? "") : date_format.format(when);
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

  async function change_label(connection, label) {
    state.editing_label = null;
    try {
      state.connections = await connectors.set_connection_label(connection.id, label);
    } catch {
      // The old list stays.
    }
    draw_integrations();
  }

  function label_editor(connection) {
    const field = h("input", {
      type: "text",
      placeholder: "Otra…",
      maxLength: 30,
      value: ["Personal", "Trabajo"].includes(connection.label) ? "" : connection.label ?? "",
      on: {
        keydown: (event) => {
          if (event.key === "Enter") change_label(connection, field.value.trim());
          if (event.key === "Escape") {
            event.stopPropagation();
            state.editing_label = null;
            draw_integrations();
          }
        },
      },
    });
    return h(
      "div",
      { class: "label-editor" },
      button("Personal", () => change_label(connection, "Personal"), { class: "chip" }),
      button("Trabajo", () => change_label(connection, "Trabajo"), { class: "chip" }),
      field,
      button("Guardar", () => change_label(connection, field.value.trim())),
      connection.label ? button("Sacar", () => change_label(connection, ""), { title: "Sin etiqueta" }) : null,
    );
  }

  function account_row(connection) {
    const tag = button(connection.label || "+ Etiqueta", () => {
      state.editing_label = connection.id;
      draw_integrations();
    }, { class: "label-tag", title: "Cambiar la etiqueta" });
    tag.style.setProperty("--label", label_colour(connection.label ?? ""));
    let armed = false;
    const disconnect = button("Desconectar", async () => {
      if (!armed) {
        armed = true;
        disconnect.textContent = "¿Seguro?";
        return;
      }
      disconnect.disabled = true;
      try {
        state.connections = await connectors.remove_connection(connection.id);
      } catch {
        // The list stays as it was.
      }
      draw_integrations();
    }, { class: "ghost" });
    return h(
      "div",
      { class: "account" },
      h(
        "div",
        { class: "account-text" },
        h("span", {}, connection.email, " ", tag),
        h("small", {}, "Conectada el " + connected_date(connection.connectedAt)),
      ),
      disconnect,
      state.editing_label === connection.id ? label_editor(connection) : null,
    );
  }

  function draw_integrations() {
    if (state.integrations_failed) {
      connected_box.replaceChildren();
      grid.replaceChildren(h("p", { class: "note" }, "No pude cargar las integraciones: fijate la conexión a internet."));
      return;
    }
    const catalog = state.catalog ?? [];
    const connected = new Set(state.connections.map((c) => c.service));
    const busy = state.connecting !== null;
    if (!state.query.trim() && state.connections.length > 0) {
      const order = [...new Set(state.connections.map((c) => c.service))];
      connected_box.replaceChildren(
        h("h2", {}, "Conectadas"),
        ...order.map((slug) => {
          const accounts = state.connections.filter((c) => c.service === slug);
          const known = catalog.some((item) => item.slug === slug);
          return h(
            "div",
            { class: "service-box" },
            h(
              "div",
              { class: "service-head" },
              logo(slug),
              h("strong", {}, service_name(slug)),
              h("small", {}, accounts.length > 1 ? `Conectado · ${accounts.length} cuentas` : "Conectado"),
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
    } else {
      connected_box.replaceChildren();
    }
    if (!state.catalog) return;
    const query = state.query.trim();
    const shown = query ? catalog.filter((item) => catalog_matches(item, query)) : catalog;
    grid_heading.textContent = query
      ? `${shown.length} resultado${shown.length === 1 ? "" : "s"}`
      : `Todas las integraciones (${catalog.length})`;
    if (shown.length === 0) {
      grid.replaceChildren(h("p", { class: "note" }, query ? "No encontré esa integración." : "Todavía no hay integraciones."));
      return;
    }
    grid.replaceChildren(
      ...shown.map((item) => {
        const is_connected = connected.has(item.slug);
        const card = h(
          "div",
          { class: "app-card" },
          h("div", { class: "app-head" }, logo(item), h("strong", {}, item.name), is_connected ? h("span", { class: "tick" }, "✓") : null),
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

  // ---- Rendering ----
  function render() {
    const s = state.settings;
    document.documentElement.style.setProperty("--accent", s.cursorColor || DEFAULT_ACCENT);
    for (const [key, input] of switches) input.checked = Boolean(s[key]);
    for (const [field, made] of Object.entries(key_buttons)) {
      const recording = state.recording === field;
      made.textContent = recording ? "apretá la combinación…" : shortcut_label(s[field], mac);
      made.classList.toggle("recording", recording);
    }
    for (const made of colour_buttons) made.classList.toggle("current", made.dataset.colour === s.cursorColor);
    for (const chip of speed_chips) chip.classList.toggle("current", Number(chip.dataset.speed) === speed_of(s));
    for (const chip of gender_chips) chip.classList.toggle("current", chip.dataset.gender === state.gender);
    draw_voices();
  }

  async function read_settings() {
    try {
      const read = await invoke("get_settings");
      if (read && typeof read === "object") state.settings = read;
    } catch {
      // The last record stays.
    }
    render();
  }

  function show_user() {
    const user = session.signed_in() ? session.current_user() : null;
    const name = user?.name || "Tu cuenta";
    $(".user-name").textContent = name;
    $(".user-email").textContent = user?.email ?? "";
    session_email.textContent = user?.email || "No iniciaste sesión";
    const avatar = $(".avatar");
    avatar.replaceChildren(h("span", { class: "letter" }, String(name).charAt(0).toUpperCase()));
    if (user?.picture) {
      const picture = h("img", { alt: "", referrerPolicy: "no-referrer" });
      picture.addEventListener("load", () => avatar.replaceChildren(picture), { once: true });
      picture.src = user.picture;
    }
  }

  // ---- Opening and closing ----
  async function open() {
    state.opened_at = now();
    state.closing = false;
    panel_box.dataset.phase = "hidden";
    void panel_box.offsetWidth;
    panel_box.dataset.phase = "opening";
    window.setTimeout(() => {
      if (panel_box.dataset.phase === "opening") panel_box.dataset.phase = "open";
    }, OPEN_MS);
    bridge.emit("settings-panel", true).catch(() => {});
    await read_settings();
    show_user();
    const wanted = store.get("abrir-panel");
    store.remove("abrir-panel");
    if (wanted && PANELS.some((p) => p.id === wanted)) pick(wanted);
  }

  async function close() {
    if (state.closing) return;
    let visible = true;
    try {
      visible = (await bridge.current_window.is_visible()) !== false;
    } catch {
      visible = true;
    }
    if (!visible || state.closing) return;
    state.closing = true;
    stop_preview();
    stop_mic_test();
    panel_box.dataset.phase = "closing";
    await sleep(CLOSE_WAIT_MS);
    bridge.emit("settings-panel", false).catch(() => {});
    await sleep(HIDE_AFTER_MS);
    await bridge.current_window.hide().catch(() => {});
    panel_box.dataset.phase = "hidden";
    state.closing = false;
  }

  document.addEventListener("keydown", (event) => {
    if (state.recording) {
      recorder_key_down(event);
      return;
    }
    if (event.key === "Escape" && state.editing_label === null) close();
  });
  document.addEventListener("keyup", (event) => {
    if (state.recording) recorder_key_up(event);
  });
  window.addEventListener("blur", () => {
    if (state.recording || state.mic_running || now() - state.opened_at < FOCUS_GRACE_MS) return;
    close();
  });
  $(".close").addEventListener("click", () => close());

  // ---- Start ----
  build_nav();
  sections.append(...PANELS.map((p) => built[p.id]));
  for (const [id, section] of Object.entries(built)) section.dataset.panel = id;

  const started = (async () => {
    state.opened_at = now();
    const listening = Promise.all([
      bridge.listen("panel-open", () => open()),
      bridge.listen("panel-close", () => close()),
      bridge.listen("session-changed", () => session.reload().then(show_user)),
    ]).catch(() => {});
    await read_settings();
    try {
      const version = await bridge.app_version();
      account.set_app_version(version);
      $(".version").textContent = "Velko v" + version;
    } catch {
      // The line stays without a number.
    }
    await session.ready();
    show_user();
    show_panel("cuenta");
    try {
      login_switch.checked = Boolean(await bridge.autostart.is_enabled());
    } catch {
      login_switch.disabled = true;
    }
    await listening;
    load_voices();
    // A page opened before it loaded still shows its panel.
    if (panel_box.dataset.phase === "hidden") panel_box.dataset.phase = "open";
  })();
  return { started, state };
}
