// The welcome tour: sign-in, the pointer colour, the microphone, push-to-talk
// practice, a short spoken conversation, and demonstrations handed to the
// overlay or driven inside this window.

import { app_platform, core_tokens, create_account, create_session } from "../shared/session.js";
import { system_texts } from "../shared/system_texts.js";
import { MUSIC_CONTEXT, create_onboarding_music, lazy_audio_context, play_tour_chime } from "../shared/sounds.js";
import { element_maker, message_of } from "../shared/dom.js";
import { draw_meter, read_level } from "../shared/meter.js";
import { safe_storage, window_storage } from "../shared/storage.js";
import { key_caps, speakable, spoken_shortcut } from "./keys.js";

export const COLOURS = ["#ef4444", "#1f6fe0", "#eab308", "#10b981"];
const DEFAULT_ACCENT = "#1f6fe0";
const ACTIVE_EVERY_MS = 1500;
const AUDIO_IDLE_MS = 30000;
const COLOUR_ADVANCE_MS = 700;
const MIC_TICK_MS = 70;
const MIC_HEARD_MS = 600;
const MIC_HINT_MS = 12000;
const MIC_RESTART_MS = 60000;
const MIC_BARS = 28;
const DRIFT_PX = 3;

export const STEPS = [
  {
    name: "bienvenida",
    title: "Bienvenido a Velko.",
    subtitle: "Un pequeño compañero con inteligencia artificial que vive en tu compu.",
    skippable: false,
  },
  { name: "color", title: "Elegí un color", subtitle: "Tocá uno para darme vida. Elegí bien.", skippable: false },
  {
    name: "micrófono",
    title: "Primero, ¿te escucho?",
    subtitle:
      "Decí cualquier cosa en voz alta. Si las barras bailan, tu micrófono anda. Los integrados o con cable andan mejor que los Bluetooth.",
    skippable: true,
  },
  {
    name: "atajo",
    title: "Así me hablás",
    subtitle: "Mantené las teclas, decime hola o tu nombre, y soltá. Te escucho todo el tiempo que las mantengas.",
    skippable: true,
  },
  {
    name: "charla",
    title: "Tengo curiosidad por vos",
    subtitle: "Unas preguntitas rápidas, así esto te sirve de verdad.",
    skippable: true,
  },
  {
    name: "así te ayudo",
    title: "Así te ayudaría",
    subtitle: "Veo lo que ves. Mantené las teclas, pedímelo y mirá tu pantalla.",
    skippable: true,
  },
  {
    name: "marcar",
    title: "Marcá algo y preguntame",
    subtitle:
      "Rodeá con el mouse lo que querés que mire, mientras me preguntás: un botón, una parte de un dibujo, un texto. Entiendo que preguntás por eso.",
    skippable: true,
  },
  {
    name: "manejar",
    title: "También manejo tu compu",
    subtitle: "Pedímelo y tomo el mouse mientras mirás. Si lo movés, recuperás el control.",
    skippable: true,
  },
  {
    name: "modo texto",
    title: "¿Sin ganas de hablar? Escribime",
    subtitle: "Tocá Ctrl dos veces rápido, escribí lo que quieras y apretá Enter. Como un chat, pero conmigo al lado.",
    skippable: true,
  },
  {
    name: "una cosa más",
    title: "Hay una cosa más…",
    subtitle: "Voz, dibujos, modo texto: ya viste todo. Pero ¿te muestro algo más?",
    skippable: false,
  },
];

export const LIST_TEXTS = ["Mostrarle en qué estoy trabajando", "Preguntarle cuando me trabe", "Dejarlo hacer los clics"];
const TOO_SHORT = "fue muy cortito: mantené las teclas mientras hablás";

const payload_of = (event) =>
  event !== null && typeof event === "object" && "payload" in event ? event.payload : event;
const first_name = (user) => String(user?.name ?? "").split(" ")[0] ?? "";

// The pointer picture: the overlay's four-cornered arrow in the accent.
const POINTER_PATH = "M3 2 L21 10 L13 12.5 L10 21 Z";

// deps: bridge, window, relay_base_url, google_client_id; for tests: fetch,
// random.
export function start_onboarding(deps) {
  const { bridge, window } = deps;
  const { document } = window;
  const invoke = (name, args = {}) => bridge.invoke(name, args);
  const storage = window_storage(window);
  const fetch = deps.fetch ?? ((url, init) => window.fetch(url, init));
  const random = deps.random ?? Math.random;
  const now = () => Date.now();
  const sleep = (ms) => new Promise((resolve) => window.setTimeout(resolve, ms));
  const platform = app_platform(window.navigator.userAgent);
  const mac = platform === "mac";
  const session = create_session(storage, core_tokens(invoke));
  const account = create_account({ base_url: deps.relay_base_url, fetch, session, platform });
  const clock = { set_timeout: (fn, ms) => window.setTimeout(fn, ms), clear_timeout: (id) => window.clearTimeout(id) };
  // Each context rests a while after its last sound. The chimes answer a
  // click or a key, so theirs renders in small buffers; the music plays all
  // the while the tour waits, on a context of its own (MUSIC_CONTEXT).
  const audio_context = lazy_audio_context(() => new window.AudioContext(), { ms: AUDIO_IDLE_MS, clock });
  const music_context = lazy_audio_context(() => new window.AudioContext(MUSIC_CONTEXT), { ms: AUDIO_IDLE_MS, clock });
  const music = create_onboarding_music({
    get_context: music_context,
    clock,
    random,
    store: safe_storage(storage),
  });
  const chime = (name) => play_tour_chime(audio_context, name);

  const state = {
    settings: {},
    first_name: "",
    active: true,
    talked: false,
    suggestions: [],
    index: 0,
    steps: [],
    ptt: null,
    generation: 0,
    playing: null,
    chain: Promise.resolve(),
    speaking_callback: null,
    leave: null,
    history: [],
    closed: false,
  };

  const h = element_maker(document);
  const svg = (markup) => {
    const holder = document.createElement("span");
    holder.className = "art";
    holder.innerHTML = markup;
    return holder;
  };
  const $ = (selector) => document.querySelector(selector);
  const area = $(".step");
  const next_button = $(".next");
  const back_button = $(".back");
  const skip_button = $(".skip");
  const music_button = $(".music");

  // ---- The active flag ----
  function announce(active) {
    state.active = active;
    bridge.emit("onboarding-active", active).catch(() => {});
  }
  window.setInterval(() => bridge.emit("onboarding-active", state.active).catch(() => {}), ACTIVE_EVERY_MS);
  window.addEventListener("pagehide", () => announce(false));

  // ---- Look ----
  const accent = () => state.settings.cursorColor || DEFAULT_ACCENT;
  function recolour() {
    document.documentElement.style.setProperty("--accent", accent());
  }
  // With eyes (the conversation step): round with pupils, closed happy arcs
  // while it speaks (the page's CSS swaps them).
  const EYES =
    '<g class="open-eyes"><circle cx="9.2" cy="9" r="1.5" fill="#fff"/><circle cx="13" cy="10.6" r="1.5" fill="#fff"/>' +
    '<circle cx="9.5" cy="9.3" r="0.7" fill="#111"/><circle cx="13.3" cy="10.9" r="0.7" fill="#111"/></g>' +
    '<g class="happy-eyes" fill="none" stroke="#fff" stroke-width="0.8" stroke-linecap="round">' +
    '<path d="M7.9 9.3 q1.3 -1.4 2.6 0"/><path d="M11.7 10.9 q1.3 -1.4 2.6 0"/></g>';
  const pointer = (size = 64, extra = "") =>
    svg(
      `<svg class="pointer ${extra}" width="${size}" height="${size}" viewBox="0 0 24 24" aria-hidden="true">` +
        `<path d="${POINTER_PATH}" fill="var(--accent)" stroke="#fff" stroke-width="1.4" stroke-linejoin="round"/>` +
        (extra === "eyes" ? EYES : "") +
        "</svg>",
    );

  function caps_of(shortcut) {
    return h(
      "span",
      { class: "caps" },
      key_caps(shortcut, mac).map((cap) => h("span", { class: "cap" }, h("b", {}, cap.label), h("small", {}, cap.word))),
    );
  }
  const phrase_chip = (text) => h("span", { class: "phrase" }, h("span", { class: "mic-icon" }, "🎙"), `«${text}»`);
  const status_line = (text = "") => h("p", { class: "status" }, text);
  function success(line, text) {
    line.textContent = text;
    line.classList.add("success");
  }

  // ---- Speech ----
  function stop_line() {
    if (!state.playing) return;
    try {
      state.playing.pause();
    } catch {
      // Already stopped.
    }
    state.playing = null;
  }

  function cancel_speech() {
    state.generation += 1;
    stop_line();
  }

  function say(text) {
    const generation = state.generation;
    const run = async () => {
      const line = speakable(text);
      if (!line || generation !== state.generation) return;
      let response;
      try {
        response = await account.plain_post("/tts", { text: line, voiceId: state.settings.voiceId ?? null });
      } catch {
        return;
      }
      if (!response.ok || generation !== state.generation) return;
      let url;
      try {
        url = window.URL.createObjectURL(await response.blob());
      } catch {
        return;
      }
      if (generation !== state.generation) return;
      stop_line();
      const audio = new window.Audio(url);
      audio.playbackRate = state.settings.voiceSpeed ? state.settings.voiceSpeed : 1.25;
      state.playing = audio;
      state.speaking_callback?.(true);
      music.duck(true);
      await new Promise((resolve) => {
        const done = () => resolve();
        audio.addEventListener("ended", done, { once: true });
        audio.addEventListener("error", done, { once: true });
        audio.addEventListener("pause", done, { once: true });
        Promise.resolve()
          .then(() => audio.play())
          .catch(done);
      });
      music.duck(false);
      state.speaking_callback?.(false);
      if (state.playing === audio) state.playing = null;
    };
    const spoken = state.chain.then(run, run);
    state.chain = spoken.catch(() => {});
    return spoken;
  }

  // ---- Relay ----
  const post_json = (path, body) => account.post_json(path, body);

  async function transcribe(base64) {
    const bytes = Uint8Array.from(window.atob(String(base64 ?? "")), (c) => c.charCodeAt(0));
    const form = new window.FormData();
    form.append("audio", new window.Blob([bytes], { type: "audio/wav" }), "voz.wav");
    await session.ready();
    const headers = account.auth_headers();
    const response = await fetch(account.url("/transcribe"), { method: "POST", headers, body: form });
    if (!response.ok) return "";
    try {
      return String((await response.json())?.text ?? "");
    } catch {
      return "";
    }
  }

  // ---- Push-to-talk practice ----
  // caps: the key caps element; line: the status line; react(text).
  function practice(caps, line, react) {
    let recording = false;
    let working = false;
    return {
      async pressed() {
        caps.classList.add("pressed");
        chime("tap");
        if (working || recording) return;
        try {
          await invoke("start_recording");
          recording = true;
          line.textContent = "escuchando…";
        } catch {
          line.textContent = "no pude usar el micrófono";
        }
      },
      async released() {
        caps.classList.remove("pressed");
        if (working || !recording) return;
        recording = false;
        working = true;
        line.classList.remove("success");
        line.textContent = "pensando…";
        try {
          const audio = await invoke("stop_recording");
          const text = (await transcribe(audio)).trim();
          if (!text) line.textContent = "no te escuché bien, probá de nuevo";
          else await react(text);
        } catch {
          line.textContent = TOO_SHORT;
        }
        working = false;
      },
      stop() {
        if (recording) invoke("stop_recording").catch(() => {});
        recording = false;
      },
    };
  }

  // ---- Demonstrations handed to the overlay ----
  async function hand_demo(kind) {
    if (kind === "final") music.stop();
    else music.duck(true);
    announce(false);
    await bridge.current_window.hide().catch(() => {});
    const finished = new Promise((resolve) => {
      let stop = null;
      let done = false;
      Promise.resolve(
        bridge.listen("onboarding-demo-done", () => {
          done = true;
          stop?.();
          resolve();
        }),
      ).then((unlisten) => {
        stop = unlisten;
        if (done) unlisten?.();
      });
    });
    await bridge.emit("onboarding-demo", { kind, suggestions: state.suggestions }).catch(() => {});
    await finished;
    music.duck(false);
  }

  // A step the overlay answers in: the page goes quiet while it shows and
  // reacts to one event of the overlay until it is left.
  function quiet_step(event, react) {
    announce(false);
    let stop = null;
    let left = false;
    Promise.resolve(bridge.listen(event, react)).then((unlisten) => {
      stop = unlisten;
      if (left) unlisten?.();
    });
    state.leave = () => {
      left = true;
      stop?.();
      announce(true);
    };
  }

  // ---- Frame ----
  function draw_dots() {
    $(".dots").replaceChildren(
      ...state.steps.map((_, i) =>
        h("span", { class: "dot " + (i === state.index ? "current" : i < state.index ? "done" : "later") }),
      ),
    );
  }

  function set_next(text = "Continuar", { hidden = false, disabled = false } = {}) {
    next_button.textContent = text;
    next_button.hidden = hidden;
    next_button.disabled = disabled;
  }

  function go(index) {
    const target = Math.max(0, Math.min(state.steps.length - 1, index));
    state.leave?.();
    state.leave = null;
    state.ptt = null;
    state.speaking_callback = null;
    cancel_speech();
    chime("step");
    state.index = target;
    const step = state.steps[target];
    back_button.hidden = target === 0 || state.steps[target - 1].name === "bienvenida";
    skip_button.hidden = !step.skippable;
    set_next();
    draw_dots();
    const body = h("div", { class: "step-body" });
    area.replaceChildren(
      h("div", { class: "fade" }, h("h1", {}, step.title), h("p", { class: "subtitle" }, step.subtitle), body),
    );
    area.dataset.step = step.name;
    RENDER[step.name](body);
  }
  const advance = () => go(state.index + 1);

  function close() {
    if (state.closed) return;
    state.closed = true;
    announce(false);
    music.stop();
    stop_line();
    invoke("stop_recording").catch(() => {});
    bridge.current_window.close().catch(() => {});
  }

  // ---- Steps ----
  const RENDER = {
    bienvenida(body) {
      const line = status_line();
      const google = h(
        "button",
        { type: "button", class: "google" },
        svg(
          '<svg width="18" height="18" viewBox="0 0 48 48"><path fill="#4285F4" d="M45 24.5c0-1.6-.1-3.1-.4-4.5H24v8.5h11.8c-.5 2.7-2.1 5-4.4 6.6v5.5h7.1C42.6 36.8 45 31.2 45 24.5z"/><path fill="#34A853" d="M24 46c5.9 0 10.9-2 14.5-5.4l-7.1-5.5c-2 1.3-4.5 2.1-7.4 2.1-5.7 0-10.5-3.8-12.2-9H4.5v5.7C8.1 41.1 15.5 46 24 46z"/><path fill="#FBBC05" d="M11.8 28.2c-.4-1.3-.7-2.7-.7-4.2s.3-2.9.7-4.2v-5.7H4.5C3 17.1 2 20.4 2 24s1 6.9 2.5 9.9l7.3-5.7z"/><path fill="#EA4335" d="M24 10.8c3.2 0 6.1 1.1 8.4 3.3l6.3-6.3C34.9 4.2 29.9 2 24 2 15.5 2 8.1 6.9 4.5 14.1l7.3 5.7c1.7-5.2 6.5-9 12.2-9z"/></svg>',
        ),
        "Continuar con Google",
      );
      set_next("Continuar", { hidden: true });
      state.leave = () => {
        next_button.hidden = false;
      };
      google.addEventListener("click", async () => {
        google.disabled = true;
        line.textContent = "Te abrí el navegador: elegí tu cuenta y volvé.";
        try {
          const user = await account.sign_in_with_google(invoke, deps.google_client_id);
          state.first_name = first_name(user);
          const me = await post_json("/me", {});
          if (me?.onboarded) {
            announce(false);
            bridge.emit("signed-in-returning").catch(() => {});
            close();
            return;
          }
          // The tour goes on without a way back into sign-in (no back button
          // on the step after it); its dot stays, done.
          state.leave = null;
          next_button.hidden = false;
          advance();
        } catch {
          line.textContent = "No se pudo iniciar sesión. Probá de nuevo.";
          google.disabled = false;
        }
      });
      body.append(h("div", { class: "center" }, pointer(64), google, line));
    },

    color(body) {
      set_next("Continuar", { hidden: true });
      state.leave = () => {
        next_button.hidden = false;
      };
      const buttons = COLOURS.map((colour) => {
        const made = h("button", { type: "button", class: "swatch", title: colour });
        made.style.background = colour;
        made.dataset.colour = colour;
        made.classList.toggle("current", colour === state.settings.cursorColor);
        made.addEventListener("click", async () => {
          for (const other of buttons) other.classList.toggle("current", other === made);
          let saved;
          try {
            saved = await invoke("save_settings", { settings: { ...state.settings, cursorColor: colour } });
          } catch {
            return;
          }
          state.settings = saved && typeof saved === "object" ? saved : { ...state.settings, cursorColor: colour };
          recolour();
          chime("success");
          bridge.emit("cursor-toast", { text: "¡acá estoy! ٩(◕‿◕)۶" }).catch(() => {});
          const here = state.index;
          await sleep(COLOUR_ADVANCE_MS);
          if (state.index === here && !state.closed) advance();
        });
        return made;
      });
      body.append(h("div", { class: "center" }, pointer(72), h("div", { class: "swatches" }, buttons)));
    },

    micrófono(body) {
      const bars = Array.from({ length: MIC_BARS }, () => h("span", { class: "bar" }));
      const line = status_line();
      body.append(
        h(
          "div",
          { class: "center" },
          h("div", { class: "meter" }, bars),
          phrase_chip("Probando, probando, uno, dos, tres"),
          h("small", { class: "device" }, "Micrófono del sistema"),
          line,
        ),
      );
      set_next("Continuar", { disabled: true });
      let timer = null;
      let recording = false;
      let left = false;
      let heard = 0;
      let passed = false;
      let started = now();
      let recording_since = now();
      state.leave = () => {
        left = true;
        if (timer !== null) window.clearTimeout(timer);
        if (recording) invoke("stop_recording").catch(() => {});
        recording = false;
      };
      const tick = async () => {
        if (left) return;
        // The core keeps every sample until the recording stops: a long
        // stay in this step starts a fresh recording now and then.
        if (now() - recording_since >= MIC_RESTART_MS) {
          recording_since = now();
          try {
            await invoke("stop_recording");
          } catch {
            // The next start tells whether the microphone still works.
          }
          try {
            await invoke("start_recording");
          } catch {
            recording = false;
            return;
          }
          if (left) {
            invoke("stop_recording").catch(() => {});
            return;
          }
        }
        const level = await read_level(invoke);
        draw_meter(bars, level, { base: 10, span: 54, random });
        if (level > 0.03) heard += MIC_TICK_MS;
        if (!passed && heard > MIC_HEARD_MS) {
          passed = true;
          next_button.disabled = false;
          success(line, "¡Te escucho perfecto!");
          chime("success");
          bridge.emit("cursor-toast", { text: "te escucho (◕‿◕)" }).catch(() => {});
        }
        if (now() - started >= MIC_HINT_MS && next_button.disabled && !line.dataset.hinted) {
          line.dataset.hinted = "1";
          line.textContent = system_texts(window.navigator.userAgent).microphone_hint;
        }
        if (!left) timer = window.setTimeout(tick, MIC_TICK_MS);
      };
      (async () => {
        try {
          await invoke("start_recording");
        } catch (error) {
          line.textContent = `No pude usar el micrófono (${message_of(error)}). Fijate que esté conectado y con permiso.`;
          return;
        }
        if (left) {
          invoke("stop_recording").catch(() => {});
          return;
        }
        recording = true;
        started = now();
        recording_since = now();
        timer = window.setTimeout(tick, MIC_TICK_MS);
      })();
    },

    atajo(body) {
      const caps = caps_of(state.settings.pushToTalk);
      const line = status_line("te espero…");
      body.append(
        h(
          "div",
          { class: "center" },
          h("p", { class: "hold" }, "Mantené ", caps, " y decí"),
          phrase_chip("Me llamo " + (state.first_name || "…")),
          line,
        ),
      );
      set_next("Continuar", { disabled: true });
      const talk = practice(caps, line, async (text) => {
        state.talked = true;
        const answer = await post_json("/onboarding/answer", {
          step: "nombre",
          question: "¿Cómo te llamás?",
          answer: text,
          shortcut: spoken_shortcut(state.settings.pushToTalk, mac),
        });
        line.textContent = "hablando…";
        bridge.emit("cursor-toast", { text: "¡un gusto! (˶ᵔ ᵕ ᵔ˶)" }).catch(() => {});
        await say(answer?.reply || "¡Un gusto!");
        line.textContent = "";
        next_button.disabled = false;
      });
      state.ptt = talk;
      state.leave = () => talk.stop();
    },

    charla(body) {
      const bubbles = h("div", { class: "bubbles" });
      const buddy = h("div", { class: "buddy" }, pointer(56, "eyes"));
      const talk_button = h("button", { type: "button", class: "talk" });
      const field = h("input", { type: "text", class: "say", placeholder: "O escribí acá" });
      body.append(h("div", { class: "chat" }, buddy, h("div", { class: "chat-side" }, bubbles, talk_button, field)));
      set_next("Continuar", { disabled: true });
      let mode = "holding";
      let asking = false;
      let done = false;
      let recording = false;
      const labels = key_caps(state.settings.pushToTalk, mac)
        .map((cap) => cap.label)
        .join(" + ");
      const draw_talk = () => {
        if (done) {
          talk_button.textContent = "¡Listo! Seguimos cuando quieras";
          return;
        }
        talk_button.textContent = {
          holding: `🎙 Mantené ${labels} para responder`,
          listening: "🎙 Escuchando… soltá para mandar",
          thinking: "··· Pensando…",
          speaking: "🔊 Tu asistente está hablando…",
        }[mode];
      };
      const set_mode = (next) => {
        mode = next;
        buddy.classList.toggle("speaking", next === "speaking");
        draw_talk();
      };
      state.speaking_callback = (speaking) => {
        if (speaking) set_mode("speaking");
      };
      const bubble = (role, text) => {
        bubbles.append(h("p", { class: "bubble " + role }, text));
        bubbles.scrollTop = bubbles.scrollHeight;
      };
      for (const entry of state.history) bubble(entry.role, entry.text);
      async function ask() {
        asking = true;
        set_mode("thinking");
        const answer = await post_json("/onboarding/chat", { history: state.history, name: state.first_name });
        const lines = Array.isArray(answer?.lines) && answer.lines.length > 0 ? answer.lines : ["Contame un poco más."];
        for (const text of lines) {
          bubble("assistant", text);
          state.history.push({ role: "assistant", text });
          set_mode("speaking");
          await say(text);
        }
        done = answer?.done === true;
        asking = false;
        set_mode("holding");
        if (done) {
          next_button.disabled = false;
          talk_button.disabled = true;
          field.disabled = true;
          draw_talk();
        }
      }
      function send(text) {
        const clean = String(text ?? "").trim();
        if (asking || done || !clean) return;
        field.value = "";
        bubble("user", clean);
        state.history.push({ role: "user", text: clean });
        state.talked = true;
        ask();
      }
      field.addEventListener("keydown", (event) => {
        if (event.key === "Enter") send(field.value);
      });
      state.ptt = {
        async pressed() {
          chime("tap");
          if (asking || done || recording) return;
          try {
            await invoke("start_recording");
            recording = true;
            set_mode("listening");
          } catch {
            set_mode("holding");
          }
        },
        async released() {
          if (!recording) return;
          recording = false;
          set_mode("thinking");
          try {
            const text = (await transcribe(await invoke("stop_recording"))).trim();
            if (!text) set_mode("holding");
            else send(text);
          } catch {
            set_mode("holding");
          }
        },
      };
      state.leave = () => {
        stop_line();
        if (recording) invoke("stop_recording").catch(() => {});
      };
      draw_talk();
      if (state.history.length === 0) ask();
    },

    "así te ayudo"(body) {
      const caps = caps_of(state.settings.pushToTalk);
      const line = status_line("te espero…");
      body.append(
        h(
          "div",
          { class: "center" },
          h("p", { class: "hold" }, "Mantené ", caps, " y decí"),
          phrase_chip("Mostrame cómo me ayudarías"),
          line,
        ),
      );
      set_next("Continuar", { disabled: true });
      const talk = practice(caps, line, async () => {
        line.textContent = "mirá tu pantalla…";
        await hand_demo("help");
        await bridge.current_window.show().catch(() => {});
        await bridge.current_window.set_focus().catch(() => {});
        announce(true);
        success(line, "¡Eso es lo que hago!");
        next_button.disabled = false;
      });
      state.ptt = talk;
      state.leave = () => talk.stop();
    },

    marcar(body) {
      const caps = caps_of(state.settings.pushToTalk);
      const line = status_line("probalo en tu pantalla, te espero…");
      body.append(
        h(
          "div",
          { class: "center" },
          h("p", { class: "hold" }, "Mantené ", caps, " y mientras preguntás, rodeá algo con el mouse"),
          svg(
            '<svg class="drawing" width="180" height="90" viewBox="0 0 180 90"><g stroke="#9a9ca5" stroke-width="5" stroke-linecap="round"><line x1="40" y1="30" x2="140" y2="30"/><line x1="40" y1="45" x2="125" y2="45"/><line x1="40" y1="60" x2="132" y2="60"/></g><path d="M28 44 C 26 18, 150 12, 156 40 C 162 70, 40 80, 30 52" fill="none" stroke="var(--accent)" stroke-width="3" stroke-linecap="round"/></svg>',
          ),
          phrase_chip("¿Qué es esto?"),
          line,
        ),
      );
      set_next("Continuar", { disabled: true });
      quiet_step("turn-finished", () => {
        success(line, "¡Lo clavaste!");
        bridge.emit("cursor-toast", { text: "¡lo clavaste! (｡•̀ᴗ-)✧" }).catch(() => {});
        next_button.disabled = false;
      });
    },

    manejar(body) {
      const caps = caps_of(state.settings.pushToTalk);
      const line = status_line("te espero…");
      const rows = [0, 1, 2].map(() => {
        const check = h("span", { class: "check" });
        const input = h("input", { type: "text", class: "item", placeholder: "Nuevo ítem" });
        return { check, input, box: h("div", { class: "list-row" }, check, input) };
      });
      body.append(
        h(
          "div",
          { class: "center" },
          h(
            "div",
            { class: "mini-window" },
            h("div", { class: "mini-title" }, "Mi lista"),
            rows.map((r) => r.box),
          ),
          h("p", { class: "hold" }, "Mantené ", caps, " y decí"),
          phrase_chip("Manejá mi compu y armá una lista"),
          line,
        ),
      );
      set_next("Continuar", { disabled: true });
      let left = false;
      const talk = practice(caps, line, async () => {
        line.textContent = "manejando…";
        bridge.emit("driving", true).catch(() => {});
        let drove = false;
        try {
          drove = await drive(rows, () => left);
        } catch {
          drove = null;
        }
        bridge.emit("driving", false).catch(() => {});
        if (drove === null) {
          line.textContent = TOO_SHORT;
          return;
        }
        if (!drove) {
          // The person took the mouse back or left the window.
          line.textContent = "te espero…";
          return;
        }
        success(line, "Ese fui yo con tu mouse.");
        bridge.emit("cursor-toast", { text: "¿viste? (⌐■_■)" }).catch(() => {});
        await say("Ese fui yo con tu mouse. Pedímelo en cualquier programa y lo hago.");
        next_button.disabled = false;
      });
      state.ptt = talk;
      state.leave = () => {
        left = true;
        talk.stop();
      };
    },

    "modo texto"(body) {
      const cap = h("span", { class: "cap big" }, h("b", {}, "Ctrl"), h("small", {}, "control"));
      const line = status_line("tocalo dos veces, rápido");
      body.append(h("div", { class: "center" }, cap, line));
      set_next("Continuar", { disabled: true });
      quiet_step("text-mode", () => {
        cap.classList.add("pressed");
        window.setTimeout(() => cap.classList.remove("pressed"), 300);
        success(line, "¡Eso! Escribí arriba y apretá Enter");
        next_button.disabled = false;
      });
    },

    "una cosa más"(body) {
      const line = status_line();
      const play = h("button", { type: "button", class: "play-big", title: "Mostrame" }, "▶");
      body.append(h("div", { class: "center" }, play, line));
      set_next("Continuar", { hidden: true });
      back_button.hidden = true;
      skip_button.hidden = true;
      const done = post_json("/onboarding/done", { talked: state.talked }).then((answer) => {
        state.suggestions = Array.isArray(answer?.suggestions) ? answer.suggestions : [];
      });
      play.addEventListener("click", async () => {
        play.disabled = true;
        line.textContent = "mirá tu pantalla…";
        await done;
        await hand_demo("final");
        close();
      });
    },
  };

  // The drive of `manejar`: answers true when done, false when the person
  // took over (the cursor moved away from where it was put, the window moved
  // or lost focus), and throws when a click or typing failed.
  async function drive(rows, left) {
    say("Listo, tomo tu mouse. Mirá: primero te armo una listita.");
    const origin = await bridge.current_window.inner_position();
    const scale = Number(await bridge.current_window.scale_factor()) || 1;
    let last = null;
    const point_of = (element, at_left) => {
      const rect = element.getBoundingClientRect();
      const x = at_left ? rect.left + 20 : rect.left + rect.width / 2;
      const y = rect.top + rect.height / 2;
      return { x: Math.round(origin.x + x * scale), y: Math.round(origin.y + y * scale) };
    };
    const still_ours = async () => {
      if (left() || !document.hasFocus()) return false;
      const position = await bridge.current_window.inner_position().catch(() => null);
      if (!position || position.x !== origin.x || position.y !== origin.y) return false;
      if (last) {
        const cursor = await bridge.current_window.cursor_position().catch(() => null);
        if (!cursor || Math.abs(cursor.x - last.x) > DRIFT_PX || Math.abs(cursor.y - last.y) > DRIFT_PX) return false;
      }
      return true;
    };
    const click = async (point) => {
      await invoke("mouse_click", { x: point.x, y: point.y, button: "left", double: false });
      last = point;
    };
    await sleep(1200);
    for (let i = 0; i < rows.length; i++) {
      if (!(await still_ours())) return false;
      await click(point_of(rows[i].input, true));
      await sleep(350);
      if (!(await still_ours())) return false;
      await invoke("type_text", { text: LIST_TEXTS[i] });
      await sleep(450);
    }
    await say("Ahora tacho las dos primeras.");
    for (let i = 0; i < 2; i++) {
      if (!(await still_ours())) return false;
      await click(point_of(rows[i].check, false));
      rows[i].check.classList.add("checked");
      await sleep(500);
    }
    return true;
  }

  // ---- Wiring ----
  next_button.addEventListener("click", () => advance());
  skip_button.addEventListener("click", () => advance());
  back_button.addEventListener("click", () => go(state.index - 1));
  $(".close").addEventListener("click", () => close());
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") close();
  });
  $(".top").addEventListener("mousedown", (event) => {
    if (event.target.closest("button")) return;
    bridge.current_window.start_dragging().catch(() => {});
  });
  const draw_music = () => {
    const muted = music.muted();
    music_button.textContent = muted ? "♪̸" : "♪";
    music_button.title = muted ? "Prender la música" : "Apagar la música";
    music_button.classList.toggle("off", muted);
  };
  music_button.addEventListener("click", () => {
    music.mute(!music.muted());
    draw_music();
  });
  const first_gesture = () => {
    music.start();
    window.removeEventListener("pointerdown", first_gesture);
    window.removeEventListener("keydown", first_gesture);
  };
  window.addEventListener("pointerdown", first_gesture);
  window.addEventListener("keydown", first_gesture);

  const started = (async () => {
    try {
      const read = await invoke("get_settings");
      if (read && typeof read === "object") state.settings = read;
    } catch {
      // The tour runs on the defaults.
    }
    recolour();
    announce(true);
    await Promise.all([
      bridge.listen("ptt-pressed", () => state.ptt?.pressed()),
      bridge.listen("ptt-released", () => state.ptt?.released()),
      bridge.listen("session-changed", () => session.reload()),
    ]).catch(() => {});
    await session.ready();
    state.first_name = session.signed_in() ? first_name(session.current_user()) : "";
    state.steps = STEPS.filter((step) => step.name !== "bienvenida" || !session.signed_in());
    draw_music();
    music.start();
    go(0);
  })();
  return { started, state, payload_of };
}
