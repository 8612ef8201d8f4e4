// Start of the overlay page: builds the page's parts from what the page (or a
// test) supplies, wires the core's events and runs the start-up steps.

import { create_chat_log } from "./voice/chat_log.js";
import { create_history } from "./voice/history.js";
import { create_latency } from "./voice/latency.js";
import { create_overlay } from "./buddy/overlay.js";
import { create_relay } from "./voice/relay.js";
import { core_tokens, create_session } from "../shared/session.js";
import { safe_storage } from "../shared/storage.js";

const CHAT_SYNC_DELAY_MS = 4000;
const PHRASE_PREFETCH_DELAY_MS = 4000;
const PHRASE_REFRESH_DELAY_MS = 500;
const VIEW_RESTARTED_TEXT = "Tuve que reiniciar mi vista. Ya estoy de vuelta.";
const ONBOARDING_DELAY_MS = 1200;
const ONBOARDING_CHECK_DELAY_MS = 3000;

// Event handlers get the payload whether the interface hands over the payload
// itself or an event record holding it.
function payload_of(event) {
  return event !== null && typeof event === "object" && "payload" in event ? event.payload : event;
}

// deps: bridge, storage (Web Storage or null), fetch, clock, frames, audio,
// view, subtitles, later, features (optional: builds the parts that need the
// buddy, in place of those `later` holds), sounds, log, online(),
// platform, relay_base_url, google_client_id, add_page_listener(name, fn),
// dispatch_page_event(name).
export async function start_overlay(deps) {
  const store = safe_storage(deps.storage);
  // The real page keeps the token in the core's secret store; module tests
  // leave it in their storage.
  const session = create_session(deps.storage, deps.secret_token ? core_tokens(deps.bridge.invoke) : null);
  const overlay_ref = { current: null };
  const relay = create_relay({
    base_url: deps.relay_base_url,
    fetch: deps.fetch,
    session,
    platform: deps.platform,
    turn_signal: () => overlay_ref.current?.o.turn_abort?.signal ?? null,
    on_session_expired: () => deps.dispatch_page_event("sesion-vencida"),
    create_object_url: deps.audio.create_object_url,
  });
  const invoke = (name, args = {}) => deps.bridge.invoke(name, args);
  const chat_log = create_chat_log({
    store,
    invoke,
    now: () => deps.clock.now(),
    session,
    plain_post: relay.plain_post,
    log: (message, error) => deps.log.error(message, error),
  });
  const history = create_history({ store, now: () => deps.clock.now() });
  const latency = create_latency({
    now: () => deps.clock.now(),
    send: (body) => {
      Promise.resolve(relay.plain_post("/metrics", body)).catch(() => {});
    },
  });
  const later = { ...deps.later };
  const overlay = create_overlay({ ...deps, later, relay, session, chat_log, history, latency });
  overlay_ref.current = overlay;
  const { clock } = deps;
  const built =
    deps.features?.({
      overlay,
      relay,
      session,
      invoke,
      clock,
      frames: deps.frames,
      audio: deps.audio,
      subtitles: deps.subtitles,
      chat_log,
      history,
      latency,
      store,
      later,
      log: deps.log,
    }) ?? {};
  Object.assign(later, built);
  const listen = (name, handler) => deps.bridge.listen(name, (event) => handler(payload_of(event)));

  try {
    relay.set_app_version(await deps.bridge.app_version?.());
  } catch {
    // The version header stays empty until the framework answers.
  }

  clock.set_timeout(() => chat_log.sync_chat_history(), CHAT_SYNC_DELAY_MS);
  try {
    overlay.apply_voice_settings((await invoke("get_settings")) ?? {});
  } catch (error) {
    deps.log.error("ajustes", error);
  }

  for (const [name, handler] of Object.entries(overlay.handlers)) {
    if (name === "sesion-vencida") deps.add_page_listener(name, handler);
    else await listen(name, handler);
  }
  await listen("settings-changed", (settings) => {
    if (!settings) return;
    overlay.apply_voice_settings(settings);
    overlay.apply_look_settings(settings, false);
    clock.set_timeout(() => relay.prefetch_phrases(overlay.o.voice_id), PHRASE_REFRESH_DELAY_MS);
  });
  await listen("session-changed", () => session.reload());
  await session.ready();
  await listen("open-saved", (item) => {
    overlay.reset_turn();
    if (item) later.visual.reopen(item);
  });
  await listen("scene-ended", () => later.visual.end_scene());
  await later.text_box.listen({ overlay, relay, listen, bridge: deps.bridge });
  for (const part of [later.island, later.drops]) {
    for (const [name, handler] of Object.entries(part.handlers ?? {})) await listen(name, handler);
  }

  overlay.set_state("idle", "");
  if (deps.view_restarted) overlay.show_notice(VIEW_RESTARTED_TEXT);
  later.updates.start_schedule({
    is_idle: () => overlay.o.state === "idle" && !overlay.o.confirmation && !later.visual.is_open(),
    notice: (text) => {
      overlay.show_bubble(text);
      clock.set_timeout(() => {
        if (overlay.o.state === "idle") overlay.show_bubble(null);
      }, 7000);
    },
  });
  if (!session.signed_in()) {
    later.text_box.mark_island_intro_pending();
    clock.set_timeout(() => {
      Promise.resolve(invoke("open_onboarding")).catch(() => {});
    }, ONBOARDING_DELAY_MS);
  }
  clock.set_timeout(() => relay.prefetch_phrases(overlay.o.voice_id), PHRASE_PREFETCH_DELAY_MS);
  history.restore();
  later.clock.start();
  if (session.signed_in()) {
    clock.set_timeout(() => later.text_box.check_onboarding(), ONBOARDING_CHECK_DELAY_MS);
  }
  try {
    overlay.apply_look_settings((await invoke("get_settings")) ?? {}, true);
  } catch (error) {
    deps.log.error("ajustes", error);
  }
  return { overlay, relay, session, chat_log, history, latency, later };
}
