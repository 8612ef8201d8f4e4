// The overlay's buddy and the life of a turn: states and the watchdog, the
// spring follow, the bubble, click-through over the interactive parts, the
// push-to-talk and typed turns, reset and finish, errors spoken aloud, the
// login card and the settings that reach the page.
//
// Everything outside the page's own logic comes in through `deps`: the
// page-side interface (`bridge`), the relay client, a clock with timers,
// animation frames, audio, the thin DOM view and the later features.

import {
  FOLLOW_OFFSET,
  bubble_offset,
  next_top_zone_flag,
  point_in_rect,
  spring_settled,
  spring_step,
  top_zone_rect,
} from "./buddy_motion.js";
import { create_conversation } from "../voice/conversation.js";
import { PHRASES, welcome_text } from "../voice/phrases.js";
import { RelayError, is_offline } from "../voice/relay.js";
import { play_and_wait } from "../voice/speech_queue.js";

export const WATCHDOG_LISTENING_MS = 120000;
export const WATCHDOG_BUSY_MS = 150000;
const ERROR_BUBBLE_MS = 4000;
const HOLD_RELEASE_PX = 70;
const LOGIN_TEXT = "¡Hola! Para empezar, entrá con tu cuenta de Google. Es una sola vez.";
const EXPIRED_TEXT = "Tu sesión se cerró. Entrá de nuevo con tu cuenta de Google.";
const AREA_LABEL = "zona que la persona marcó a mano (lo de afuera está tapado): pregunta sobre esto";

function error_text(error) {
  if (typeof error === "string") return error;
  return String(error?.message ?? error);
}

export function microphone_error() {
  return new RelayError(PHRASES.sin_microfono, "sin_microfono");
}

function phrase_error(id) {
  return new RelayError(PHRASES[id], id);
}

export function decode_base64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// deps: bridge {invoke, listen, emit}, relay (relay.js), session, clock {now,
// set_timeout, clear_timeout}, frames {request(callback)}, audio
// {create_audio, create_object_url, revoke_object_url}, view, subtitles,
// later (later_parts.js), sounds {play_chime}, chat_log, history, latency,
// google_client_id, log {warn, error}, online().
export function create_overlay(deps) {
  const { bridge, relay, session, clock, view, later, log } = deps;

  const o = {
    state: "idle",
    status: "",
    cursor: { x: 0, y: 0, down: false },
    buddy: { x: 0, y: 0 },
    velocity: { x: 0, y: 0 },
    target: null,
    following: false,
    recording: false,
    area_capture: null,
    prefetched_capture: null,
    mark_stroke: null,
    turn_counter: 0,
    voice_turn: -1,
    muted_turn: -1,
    turn_abort: null,
    current_audio: null,
    voice_id: null,
    voice_speed: 1.25,
    realtime_voice: true,
    subtitles_on: false,
    confirmation: null,
    hold: null,
    watchdog: null,
    click_through_known: false,
    top_zone_drag: false,
    hide_buddy: false,
    bubble_text: null,
  };

  const invoke = (name, args = {}) => bridge.invoke(name, args);
  const quietly = (promise) => Promise.resolve(promise).catch(() => {});
  const is_current = (turn) => turn === o.turn_counter;

  // ---- state and bubble ----

  function set_state(state, text = "") {
    if (o.watchdog !== null) clock.clear_timeout(o.watchdog);
    o.watchdog = null;
    if (state !== "idle") {
      const limit = state === "listening" ? WATCHDOG_LISTENING_MS : WATCHDOG_BUSY_MS;
      o.watchdog = clock.set_timeout(() => {
        o.watchdog = null;
        log.warn("quedó trabado en", state, ": vuelvo a reposo");
        reset_turn({ keepVisual: true });
      }, limit);
    }
    o.state = state;
    o.status = text;
    view.render_state(state, text);
    later.island.update_notch_label(state, text);
  }

  // The status text alone, without a state change (the watchdog keeps running).
  function set_status(text) {
    o.status = text;
    view.render_state(o.state, text);
    later.island.update_notch_label(o.state, text);
  }

  function place_bubble() {
    if (!o.bubble_text) return;
    view.place_bubble(bubble_offset(o.buddy, view.bubble_size(), view.window_size()));
  }

  function show_bubble(text) {
    o.bubble_text = text ? text : null;
    view.show_bubble(o.bubble_text);
    place_bubble();
  }

  // A short line of the overlay's own that goes by itself unless something
  // else took the bubble meanwhile.
  function show_notice(text) {
    show_bubble(text);
    clock.set_timeout(() => {
      if (o.state === "idle" && o.bubble_text === text) show_bubble(null);
    }, ERROR_BUBBLE_MS);
  }

  function move_buddy(x, y) {
    o.buddy = { x, y };
    view.move_buddy(x, y);
    place_bubble();
  }

  function add_pin_label(x, y, text) {
    view.add_pin_label(x, y, text);
  }

  function clear_pins() {
    later.marks.clear_marks();
    view.clear_pin_labels();
  }

  function hold_buddy_at(x, y, ms) {
    o.hold = { x, y, until: clock.now() + ms };
  }

  function release_hold() {
    o.hold = null;
  }

  function buddy_held() {
    if (!o.hold) return false;
    const near = Math.hypot(o.cursor.x - o.hold.x, o.cursor.y - o.hold.y) <= HOLD_RELEASE_PX;
    if (near || clock.now() >= o.hold.until) {
      o.hold = null;
      return false;
    }
    return true;
  }

  // ---- following the cursor ----

  function follow_cursor(tx, ty) {
    o.target = { x: tx, y: ty };
    const never_placed = o.buddy.x === 0 && o.buddy.y === 0;
    if (later.bird.active() || never_placed) {
      o.velocity = { x: 0, y: 0 };
      move_buddy(tx, ty);
      return;
    }
    if (o.following) return;
    // At rest on the target: nothing to animate (the cursor is reported every
    // 16 ms even when it does not move).
    if (o.buddy.x === tx && o.buddy.y === ty && o.velocity.x === 0 && o.velocity.y === 0) return;
    o.following = true;
    let previous = clock.now();
    const frame = () => {
      if (o.state === "pointing" || later.bird.active()) {
        o.following = false;
        return;
      }
      const now = clock.now();
      const steps = Math.max(1, Math.round(Math.min(4, (now - previous) / 16.67)));
      previous = now;
      let position = o.buddy;
      for (let i = 0; i < steps; i++) {
        const next = spring_step(position, o.velocity, o.target);
        position = next.position;
        o.velocity = next.velocity;
      }
      if (spring_settled(position, o.velocity, o.target)) {
        o.velocity = { x: 0, y: 0 };
        move_buddy(o.target.x, o.target.y);
        o.following = false;
        return;
      }
      move_buddy(position.x, position.y);
      deps.frames.request(frame);
    };
    deps.frames.request(frame);
  }

  function on_cursor_moved(payload) {
    const { x, y, mx, my, down } = payload;
    o.cursor = { x, y, down: Boolean(down) };
    o.top_zone_drag = next_top_zone_flag(o.top_zone_drag, o.cursor, view.window_size().width);
    later.marks.trail_point(x, y, `${mx},${my}`);
    later.bird.cursor_x(x);
    if (o.state !== "pointing" && !buddy_held()) follow_cursor(x + FOLLOW_OFFSET.x, y + FOLLOW_OFFSET.y);
    update_click_through();
  }

  // ---- click-through ----

  function interactive_rects() {
    const rects = [view.login_card_rect(), later.text_box.suggestions_rect(), later.visual.rect()];
    const zone = top_zone_rect(view.window_size().width);
    if (o.top_zone_drag && point_in_rect(o.cursor, zone)) rects.push(zone);
    rects.push(...later.island.rects());
    return rects.filter((rect) => rect);
  }

  // The shown controls in the window's pixels, sent when they change: where
  // the core shapes the overlay's input to them, a click on a control lands
  // on it even before this page hears that the pointer arrived there.
  let sent_controls = null;
  function send_control_rects(rects) {
    const scale = view.pixel_ratio?.() ?? 1;
    const shown = rects.map((r) => ({
      x: Math.floor(r.left * scale),
      y: Math.floor(r.top * scale),
      width: Math.ceil((r.right - r.left) * scale),
      height: Math.ceil((r.bottom - r.top) * scale),
    }));
    const key = JSON.stringify(shown);
    if (key === sent_controls) return;
    sent_controls = key;
    quietly(invoke("set_control_rects", { rects: shown }));
  }

  function update_click_through() {
    if (later.marks.lasso_active() || later.visual.is_dragging() || o.confirmation) return;
    later.island.hold_to_open(o.cursor);
    // The open text box keeps the clicks wherever the pointer is.
    if (later.text_box.is_open()) return;
    const rects = interactive_rects();
    send_control_rects(rects);
    const over = rects.some((rect) => point_in_rect(o.cursor, rect));
    if (over === o.click_through_known) return;
    o.click_through_known = over;
    quietly(invoke("set_click_through", { enabled: !over }));
  }

  // ---- turns ----

  function reset_turn({ keepArea = false, keepVisual = false } = {}) {
    o.turn_counter++;
    release_hold();
    if (o.confirmation) o.confirmation(false);
    if (!keepVisual) later.visual.close();
    if (!keepArea) {
      o.area_capture = null;
      later.marks.clear_area_outline();
    }
    o.turn_abort?.abort();
    o.turn_abort = null;
    o.current_audio?.pause();
    o.current_audio = null;
    later.realtime.cancel();
    deps.subtitles.hide_subtitles();
    later.realtime.resolve_collector();
    clear_pins();
    later.marks.fade_mark();
    show_bubble(null);
    set_state("idle");
    quietly(invoke("unpin_overlay"));
    quietly(invoke("set_cancel_shortcut", { enabled: false }));
  }

  async function finish_turn(turn) {
    deps.subtitles.hide_subtitles();
    if (!is_current(turn)) return;
    later.bird.hop();
    o.area_capture = null;
    later.marks.clear_area_outline();
    clear_pins();
    later.marks.fade_mark();
    show_bubble(null);
    set_state("idle");
    o.turn_abort = null;
    await quietly(invoke("unpin_overlay"));
    if (!later.realtime.speaking()) await quietly(invoke("set_cancel_shortcut", { enabled: false }));
    quietly(bridge.emit("turn-finished"));
  }

  function realtime_active() {
    return (
      later.realtime.available && o.realtime_voice && session.signed_in() && !later.text_box.tour_active()
    );
  }

  // The spoken end of a failed turn.
  function report_turn_failure(error, { muted = false, question = null } = {}) {
    const text = error_text(error);
    if (text.includes("sin-audio")) return;
    if (text.includes("sin-microfono")) return report_error(microphone_error());
    if (error instanceof RelayError) {
      if (question !== null && later.island.chat_view_open()) {
        deps.chat_log.chatlog_append([
          { role: "user", text: question },
          { role: "assistant", text: error.message },
        ]);
        if (!muted) return report_error(error);
        return;
      }
      return report_error(error);
    }
    if (is_offline(error, deps.online())) return report_error(phrase_error("sin_internet"));
    return report_error(phrase_error("error_generico"));
  }

  async function on_ptt_pressed() {
    if (o.recording || later.marks.lasso_active() || later.text_box.tour_active()) return;
    reset_turn({ keepArea: true, keepVisual: true });
    try {
      await invoke("start_recording");
    } catch {
      set_state("idle");
      await report_error(microphone_error());
      return;
    }
    o.recording = true;
    if (realtime_active()) {
      later.realtime.clear_heard();
      later.realtime.start_listening();
    }
    set_state("listening", "te escucho…");
    later.marks.start_mark();
    deps.sounds.play_chime("listen");
    if (!o.area_capture) {
      o.prefetched_capture = Promise.resolve(invoke("capture_screens")).catch(() => null);
    }
    relay.ping();
  }

  async function on_ptt_released() {
    if (!o.recording) return;
    o.recording = false;
    o.mark_stroke = later.marks.take_stroke();
    const turn = ++o.turn_counter;
    o.voice_turn = turn;
    const realtime = realtime_active();
    deps.latency.start(turn, realtime);
    if (realtime) {
      await later.realtime.run_realtime_turn(turn);
      return;
    }
    try {
      const wav = decode_base64(await invoke("stop_recording"));
      await run_voice_turn(turn, wav);
    } catch (error) {
      if (!is_current(turn)) return;
      log.error("turno de voz", error);
      await finish_turn(turn);
      await report_turn_failure(error);
    }
  }

  function enable_cancel_shortcut() {
    quietly(invoke("set_cancel_shortcut", { enabled: true }));
  }

  async function run_voice_turn(turn, wav) {
    if (!session.signed_in()) {
      await finish_turn(turn);
      show_login_card();
      return;
    }
    o.turn_abort = new AbortController();
    set_state("processing", "pensando…");
    enable_cancel_shortcut();
    const form = new FormData();
    form.append("audio", new Blob([wav], { type: "audio/wav" }), "voz.wav");
    const response = await relay.relay_fetch("/transcribe", { method: "POST", body: form });
    const { text } = await response.json();
    if (!is_current(turn)) return;
    if (typeof text !== "string" || !text.trim()) {
      await finish_turn(turn);
      return;
    }
    deps.latency.mark(turn, "heard");
    const intent = later.clock.parse_clock_intent(text);
    if (intent) {
      await later.clock.handle_clock_intent(text, intent, { speak: true, voice: true });
      await finish_turn(turn);
      return;
    }
    await conversation.run_request(turn, later.drops.attachment_text(text));
  }

  async function run_typed_request(text, { muted = false } = {}) {
    const intent = later.clock.parse_clock_intent(text);
    if (intent) {
      await later.clock.handle_clock_intent(text, intent, { speak: !muted, voice: false });
      return;
    }
    if (!session.signed_in()) {
      show_login_card();
      return;
    }
    reset_turn({ keepVisual: true });
    const turn = ++o.turn_counter;
    if (muted) o.muted_turn = turn;
    o.turn_abort = new AbortController();
    set_state("processing", "pensando…");
    enable_cancel_shortcut();
    try {
      await conversation.run_request(turn, text);
    } catch (error) {
      if (!is_current(turn)) return;
      log.error("pedido escrito", error);
      await finish_turn(turn);
      await report_turn_failure(error, { muted, question: text });
    }
  }

  function on_cancel() {
    if (later.marks.lasso_active()) later.marks.cancel_lasso();
    else reset_turn();
  }

  async function on_select_area() {
    if (later.marks.lasso_active() || o.recording) return;
    reset_turn();
    const selection = await later.marks.select_area();
    if (!selection) return;
    try {
      const { x, y, width, height } = selection;
      const capture = await invoke("capture_region", { x, y, width, height });
      const masked = await later.marks.mask_area(capture, selection);
      o.area_capture = { ...masked, label: AREA_LABEL };
      set_state("idle", "preguntame sobre esta zona");
    } catch (error) {
      log.error("zona", error);
      later.marks.clear_area_outline();
      set_state("idle", "no pude capturar la zona: " + error_text(error));
    }
  }

  async function wait_for_realtime_speech(turn) {
    const wait = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));
    for (let waited = 0; waited < 1500 && is_current(turn) && !later.realtime.speaking(); waited += 100) {
      await wait(100);
    }
    for (let waited = 0; waited < 45000 && is_current(turn) && later.realtime.speaking(); waited += 150) {
      await wait(150);
    }
  }

  // ---- spoken errors and the login card ----

  async function report_error(error) {
    show_bubble(error.message);
    try {
      const url = error.phrase ? await relay.phrase_audio(error.phrase, o.voice_id) : null;
      if (url) {
        set_state("speaking");
        const audio = deps.audio.create_audio(url);
        o.current_audio = audio;
        audio.playbackRate = o.voice_speed;
        await play_and_wait(audio);
      }
    } finally {
      set_state("idle");
      clock.set_timeout(() => {
        if (o.state === "idle") show_bubble(null);
      }, ERROR_BUBBLE_MS);
    }
  }

  function show_login_card(text = LOGIN_TEXT) {
    if (view.login_card_shown()) return;
    view.show_login_card(text, async () => {
      view.update_login_card({ enabled: false, visible: false });
      show_bubble("Te abrí el navegador: elegí tu cuenta y vuelvo solo.");
      try {
        const user = await relay.sign_in_with_google(invoke, deps.google_client_id);
        view.remove_login_card();
        o.click_through_known = false;
        quietly(invoke("set_click_through", { enabled: true }));
        const first_name = String(user?.name ?? "").split(" ")[0];
        const opened = await later.text_box.check_onboarding();
        if (!opened) await report_error(new RelayError(welcome_text(first_name), "bienvenida"));
      } catch (error) {
        log.error("inicio de sesión", error);
        show_bubble(null);
        view.update_login_card({
          text: "No se pudo iniciar sesión. Probá de nuevo.",
          enabled: true,
          visible: true,
        });
      }
    });
  }

  function on_session_expired() {
    reset_turn();
    show_login_card(EXPIRED_TEXT);
  }

  // ---- settings ----

  function apply_voice_settings(settings) {
    const speed = settings.voiceSpeed ? settings.voiceSpeed : 1.25;
    const changed = (settings.voiceId ?? null) !== o.voice_id || speed !== o.voice_speed;
    o.voice_id = settings.voiceId ?? null;
    o.voice_speed = speed;
    o.realtime_voice = settings.realtimeVoice !== false;
    o.subtitles_on = Boolean(settings.subtitles);
    later.bird.configure({ labsBird: settings.labsBird, scamAlerts: settings.scamAlerts !== false });
    if (!o.subtitles_on) deps.subtitles.hide_subtitles();
    later.realtime.configure({ voiceId: o.voice_id, speed: o.voice_speed });
    if (changed) later.realtime.reset_session();
  }

  function apply_look_settings(settings, initial) {
    if (settings.cursorColor) {
      view.set_brand_color(settings.cursorColor);
      later.marks.configure({ color: settings.cursorColor });
      quietly(invoke("set_tray_color", { color: settings.cursorColor }));
    }
    later.marks.configure({ trail: settings.showTrail !== false });
    const hide = Boolean(settings.hideBuddy);
    const was_hidden = o.hide_buddy;
    o.hide_buddy = hide;
    if (!initial && hide && !was_hidden && o.state === "idle") {
      show_bubble("¡Nos vemos pronto!");
      clock.set_timeout(() => {
        show_bubble(null);
        view.set_hide_idle(true);
      }, 1400);
      return;
    }
    view.set_hide_idle(hide);
  }

  const conversation = create_conversation({
    ...deps,
    overlay: {
      o,
      is_current,
      set_state,
      set_status,
      show_bubble,
      finish_turn,
      reset_turn,
      clear_pins,
      add_pin_label,
      hold_buddy_at,
      buddy_held,
      wait_for_realtime_speech,
      invoke,
    },
  });

  return {
    o,
    conversation,
    set_state,
    show_bubble,
    show_notice,
    move_buddy,
    add_pin_label,
    clear_pins,
    hold_buddy_at,
    buddy_held,
    follow_cursor,
    update_click_through,
    reset_turn,
    finish_turn,
    realtime_active,
    is_current,
    report_turn_failure,
    run_voice_turn,
    run_typed_request,
    report_error,
    show_login_card,
    apply_voice_settings,
    apply_look_settings,
    wait_for_realtime_speech,
    handlers: {
      "cursor-moved": on_cursor_moved,
      "ptt-pressed": on_ptt_pressed,
      "ptt-released": on_ptt_released,
      cancel: on_cancel,
      "select-area": on_select_area,
      "sesion-vencida": on_session_expired,
    },
  };
}
