// The overlay's logic started as the page starts it, with every outside part
// faked: the page-side interface (a recording bridge), a virtual clock, a
// fake view and audio, and the fake relay over real HTTP on 127.0.0.1.

import { inert_later_parts } from "../../../src/overlay/later_parts.js";
import { start_overlay } from "../../../src/overlay/page_start.js";
import { fake_clock, settle } from "./fake_clock.mjs";
import { quiet_features } from "./quiet_features.mjs";

// Waits for a condition with a real-time deadline (for HTTP round trips).
export async function until(condition, what = "condition", deadline_ms = 5000) {
  const give_up = Date.now() + deadline_ms;
  while (!condition()) {
    if (Date.now() > give_up) throw new Error(`timed out waiting for ${what}`);
    await settle();
  }
}

export function memory_storage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
  };
}

export function fake_bridge(answers = {}) {
  const calls = [];
  const emitted = [];
  const handlers = new Map();
  return {
    calls,
    emitted,
    answers,
    names: () => calls.map((call) => call.name),
    async invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      if (typeof answer === "function") return answer(args);
      if (answer instanceof Error) throw answer.message;
      return answer ?? null;
    },
    async listen(name, handler) {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    },
    async emit(name, payload) {
      emitted.push({ name, payload });
    },
    app_version: async () => "0.9.32",
    fire(name, payload) {
      const handler = handlers.get(name);
      if (!handler) throw new Error(`no listener for ${name}`);
      return handler({ event: name, payload });
    },
  };
}

// Audio elements that end on their own once played, unless `hold` is set.
export function fake_audio() {
  const made = [];
  let next_url = 0;
  const audio = {
    made,
    hold: false,
    revoked: [],
    create_object_url: () => `blob:fake/${++next_url}`,
    revoke_object_url: (url) => audio.revoked.push(url),
    create_audio(url) {
      const element = new EventTarget();
      element.url = url;
      element.playbackRate = 1;
      element.paused = true;
      element.ended = false;
      element.play = () => {
        element.paused = false;
        if (!audio.hold) setImmediate(() => element.finish());
        return Promise.resolve();
      };
      element.pause = () => {
        if (element.paused) return;
        element.paused = true;
        element.dispatchEvent(new Event("pause"));
      };
      element.finish = () => {
        if (element.ended) return;
        element.ended = true;
        element.paused = true;
        element.dispatchEvent(new Event("ended"));
      };
      made.push(element);
      return element;
    },
  };
  return audio;
}

export function fake_view() {
  const view = {
    states: [],
    bubbles: [],
    bubble: null,
    login: null,
    confirm: null,
    pins: [],
    hide_idle: null,
    brand: null,
    login_rect: null,
    render_state(state, text) {
      view.states.push([state, text]);
    },
    show_bubble(text) {
      view.bubble = text;
      view.bubbles.push(text);
    },
    bubble_size: () => ({ width: 200, height: 40 }),
    place_bubble(offset) {
      view.bubble_offset = offset;
    },
    move_buddy(x, y) {
      view.buddy = { x, y };
    },
    window_size: () => ({ width: 1920, height: 1080 }),
    add_pin_label: (x, y, text) => view.pins.push({ x, y, text }),
    clear_pin_labels() {
      view.pins = [];
    },
    set_brand_color(color) {
      view.brand = color;
    },
    set_hide_idle(on) {
      view.hide_idle = on;
    },
    login_card_shown: () => view.login !== null,
    login_card_rect: () => (view.login?.visible ? view.login_rect : null),
    show_login_card(text, on_click) {
      view.login = { text, on_click, enabled: true, visible: true };
    },
    update_login_card({ text, enabled, visible }) {
      if (text !== undefined) view.login.text = text;
      Object.assign(view.login, { enabled, visible });
    },
    remove_login_card() {
      view.login = null;
    },
    show_confirm_card(question, left, top, on_answer) {
      view.confirm = { question, left, top, on_answer };
      return () => {
        view.confirm = null;
      };
    },
  };
  return view;
}

export async function start_page({
  relay,
  signed_in = true,
  settings = {},
  answers = {},
  storage,
  later,
  features,
} = {}) {
  const clock = fake_clock();
  const bridge = fake_bridge({
    get_settings: settings,
    capture_screens: [],
    active_app: null,
    chatlog_read: null,
    stop_recording: Buffer.from("RIFF-fake-wav").toString("base64"),
    ...answers,
  });
  const store = storage ?? memory_storage(signed_in ? { sesion: "token-1", usuario: '{"name":"Ana Prueba"}' } : {});
  const audio = fake_audio();
  const view = fake_view();
  const logs = [];
  const page_listeners = new Map();
  const subtitles = {
    hidden: 0,
    karaoke: [],
    hide_subtitles() {
      subtitles.hidden++;
    },
    karaoke_for_audio(element, text) {
      subtitles.karaoke.push(text);
    },
  };
  const chimes = [];
  const parts = { ...inert_later_parts(), ...quiet_features(), ...(later ?? {}) };
  const page = await start_overlay({
    bridge,
    storage: store,
    fetch: (url, init) => fetch(url, init),
    clock,
    frames: clock.frames,
    audio,
    view,
    subtitles,
    later: parts,
    features,
    sounds: { play_chime: (kind) => chimes.push(kind) },
    log: {
      warn: (...args) => logs.push(["warn", ...args]),
      error: (...args) => logs.push(["error", ...args]),
    },
    online: () => true,
    platform: "windows",
    relay_base_url: relay ? relay.url : "http://127.0.0.1:9",
    google_client_id: "cliente-de-prueba",
    add_page_listener: (name, fn) => page_listeners.set(name, fn),
    dispatch_page_event: (name) => page_listeners.get(name)?.(),
  });
  return { ...page, clock, bridge, store, audio, view, logs, subtitles, chimes };
}
