// The overlay page in the browser: supplies the real clock, frames, storage,
// fetch, audio and DOM to the page logic and starts it.

import { counting_bridge, create_overlay_connectors } from "./actions/connect_card.js";
import { create_features } from "./features.js";
import { kalam_face_loader } from "./cards/drawing_font.js";
import { KALAM_FILES } from "./cards/kalam_files.js";
import { inert_later_parts } from "./later_parts.js";
import { start_overlay } from "./page_start.js";
import { app_platform } from "./voice/relay.js";
import { google_client_id, realtime_base_url, relay_base_url } from "../shared/relay_config.js";
import { lazy_audio_context, play_chime, play_forge_sound, ring_melody } from "../shared/sounds.js";
import { window_storage } from "../shared/storage.js";
import { create_subtitles } from "./voice/subtitles.js";
import { create_view } from "./buddy/view.js";

const AUDIO_IDLE_MS = 30000;

// The 3-D scene runtime's text is most of the bundle and only a scene needs
// it: it comes in a chunk of its own when the first scene card opens, so the
// page's start does not pay for it.
const scene_runtime = () => import("velko-scene-runtime").then((module) => module.default);

// The notes and drawings write in Kalam: loading it at start spares the
// first card a change of font as it shows.
function preload_handwriting(document) {
  for (const font of ["700 20px Kalam", "400 16px Kalam"]) {
    Promise.resolve(document.fonts?.load(font)).catch(() => {});
  }
}

export function boot_overlay(page_bridge, window, overrides = {}) {
  const { document } = window;
  preload_handwriting(document);
  const bridge = counting_bridge(page_bridge);
  // The overlay plays only chimes and short melodies.
  const audio_context = lazy_audio_context(() => new window.AudioContext(), {
    ms: AUDIO_IDLE_MS,
    clock: { set_timeout: (fn, ms) => window.setTimeout(fn, ms), clear_timeout: (id) => window.clearTimeout(id) },
  });
  const frames = { request: (fn) => window.requestAnimationFrame(fn) };
  const log = {
    warn: (...args) => console.warn(...args),
    error: (...args) => console.error(...args),
  };
  let subtitles_enabled = () => false;
  const subtitles = create_subtitles({
    document,
    enabled: () => subtitles_enabled(),
    frames,
    fetch: (url) => window.fetch(url),
    decode_audio: (bytes) => audio_context().decodeAudioData(bytes),
    log: (message, error) => log.error(message, error),
  });
  const started = start_overlay({
    bridge,
    // The core loads the page again with this mark when its view had died.
    view_restarted: new URLSearchParams(window.location.search).has("reiniciada"),
    storage: window_storage(window),
    fetch: (url, init) => window.fetch(url, init),
    clock: {
      now: () => Date.now(),
      set_timeout: (fn, ms) => window.setTimeout(fn, ms),
      clear_timeout: (id) => window.clearTimeout(id),
    },
    frames,
    audio: {
      create_audio: (url) => new window.Audio(url),
      create_object_url: (blob) => window.URL.createObjectURL(blob),
      revoke_object_url: (url) => window.URL.revokeObjectURL(url),
    },
    view: create_view({ document, window }),
    subtitles,
    later: inert_later_parts({ document }),
    features: (ctx) => {
      // The action runner takes the connectors when it is built.
      const parts = create_overlay_connectors(ctx, {
        document,
        bridge,
        storage: window_storage(window),
        fetch: (url, init) => window.fetch(url, init),
        relay_base_url,
        updater: bridge.updater,
        restart: () => bridge.process.restart(),
        app_version: () => bridge.app_version(),
      });
      Object.assign(ctx.later, parts);
      return {
        ...parts,
        ...create_features(ctx, {
          document,
          window,
          WebSocket: window.WebSocket,
          create_realtime_audio: () => new window.AudioContext({ sampleRate: 24000 }),
          realtime_base_url,
          ring_melody: () => ring_melody(audio_context),
          scene_runtime,
          kalam_faces: kalam_face_loader({ files: KALAM_FILES }),
          focus_window: () => bridge.current_window?.set_focus?.(),
          app_version: () => bridge.app_version?.(),
          sounds: {
            play_chime: (kind) => play_chime(audio_context, kind),
            play_forge: () => play_forge_sound(audio_context),
          },
        }),
      };
    },
    sounds: { play_chime: (kind) => play_chime(audio_context, kind) },
    log,
    online: () => window.navigator.onLine !== false,
    platform: app_platform(window.navigator.userAgent),
    relay_base_url,
    google_client_id,
    add_page_listener: (name, fn) => window.addEventListener(name, () => fn()),
    dispatch_page_event: (name) => window.dispatchEvent(new window.Event(name)),
    secret_token: true,
    ...overrides,
  });
  started.then(({ overlay }) => {
    subtitles_enabled = () => overlay.o.subtitles_on;
  });
  return started;
}
