// One question of the person as one request: at most 12 steps, each a "/chat"
// round with fresh captures and the history, the answer spoken while it
// streams, then either the end of the answer or its actions, whose results
// go back to the model as the next step's question.

import { clean_for_log } from "./chat_log.js";
import { history_text } from "./history.js";
import { read_sse } from "./sse.js";
import { SpeechCutter, speakable_text } from "./speech_text.js";
import { SpeechQueue } from "./speech_queue.js";

export const STEP_LIMIT = 12;
export const CLICK_GUARD_LIMIT = 3;
export const CLICK_GUARD_TEXT =
  "No puedo hacer clic ahí: esa ventana no me deja, por ejemplo porque tiene permisos de administrador. Hacelo vos y seguimos.";
export const STEP_LIMIT_TEXT = "Llegué al límite de pasos para un solo pedido. Decime si sigo.";
const RESULTS_HEADER = "(resultado de tus acciones)";
const STROKE_LABEL = " (con el trazo punteado que dibujó la persona con el puntero)";
const ZOOM_LABEL =
  "acercamiento en alta resolución de lo que rodeó la persona (sin el trazo): usalo para reconocer qué es; para señalar usá la captura completa";

function chat_image(image) {
  return { data: image.data, width: image.width, height: image.height, label: image.label };
}

// The key the click guard counts: the kind and the coordinates of the action.
export function click_key(action) {
  const argument = String(action.arg ?? "");
  const colon = argument.indexOf(":");
  return action.kind + "|" + (colon < 0 ? argument : argument.slice(0, colon));
}

// Index of the first action whose click key reaches the guard, or -1.
export function click_guard_trips(actions, counts) {
  for (let i = 0; i < actions.length; i++) {
    if (!String(actions[i].kind).endsWith("CLICK")) continue;
    const key = click_key(actions[i]);
    const count = (counts.get(key) ?? 0) + 1;
    counts.set(key, count);
    if (count >= CLICK_GUARD_LIMIT) return i;
  }
  return -1;
}

// The region around a stroke, at least 220 x 220 overlay pixels.
export function zoom_region(points) {
  const xs = points.map((point) => point.x);
  const ys = points.map((point) => point.y);
  let left = Math.min(...xs) - 36;
  let top = Math.min(...ys) - 36;
  let width = Math.max(...xs) + 36 - left;
  let height = Math.max(...ys) + 36 - top;
  if (width < 220) {
    left -= (220 - width) / 2;
    width = 220;
  }
  if (height < 220) {
    top -= (220 - height) / 2;
    height = 220;
  }
  return { x: Math.max(0, left), y: Math.max(0, top), width, height };
}

const FOCUS_TAG = /\[FOCUS:(\d+)\]/;

// deps: everything create_overlay got, plus overlay (its operations).
export function create_conversation(deps) {
  const { overlay, relay, clock, later, log } = deps;
  const { o, is_current, set_state, show_bubble, finish_turn, invoke } = overlay;
  const wait = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));

  function new_speech_queue(turn) {
    return new SpeechQueue(
      turn,
      {
        is_current,
        is_muted: (t) => t === o.muted_turn,
        relay_fetch: relay.relay_fetch,
        voice: () => ({ id: o.voice_id, speed: o.voice_speed }),
        create_object_url: deps.audio.create_object_url,
        revoke_object_url: deps.audio.revoke_object_url,
        create_audio: deps.audio.create_audio,
        set_current_audio: (audio) => {
          o.current_audio = audio;
        },
        state: () => o.state,
        set_state: (state) => set_state(state, o.status),
        mark_first_audio: (t) => deps.latency.mark(t, "firstAudio"),
        karaoke_for_audio: (audio, text, url) => {
          if (o.subtitles_on) deps.subtitles.karaoke_for_audio(audio, text, url);
        },
        say_later: (text) => later.realtime.say_later?.(text),
        log: (message, error) => log.error(message, error),
      },
      later.realtime.collector(),
    );
  }

  async function mark_stroke_on_capture(capture, stroke) {
    if (`${capture.monitor_x},${capture.monitor_y}` !== stroke.monitor) return capture;
    try {
      const scale = capture.image_to_overlay;
      const map = (point) => ({ x: (point.x - capture.offset_x) / scale, y: (point.y - capture.offset_y) / scale });
      const data = await later.marks.paint_stroke(capture.data, stroke, map);
      return { ...capture, data, label: capture.label + STROKE_LABEL };
    } catch (error) {
      log.error("no pude dibujar el trazo", error);
      return capture;
    }
  }

  async function zoom_on_stroke(stroke) {
    try {
      const capture = await invoke("capture_region", zoom_region(stroke.points));
      return { ...capture, is_cursor_screen: false, label: ZOOM_LABEL };
    } catch (error) {
      log.error("no pude sacar el acercamiento", error);
      return null;
    }
  }

  async function step_images(step, need_images, turn) {
    if (!need_images) return { images: [], marked: false };
    let images;
    let prefetched = null;
    if (step === 0 && o.prefetched_capture) prefetched = await o.prefetched_capture;
    o.prefetched_capture = null;
    if (step === 0 && o.area_capture) images = [o.area_capture];
    else if (prefetched) images = prefetched;
    else images = await invoke("capture_screens");
    let marked = false;
    if (step === 0) {
      deps.latency.mark(turn, "captured");
      deps.latency.set_with_screen(turn, images.length > 0);
      const stroke = o.mark_stroke;
      if (stroke && !o.area_capture && images.length > 0) {
        images = await Promise.all(images.map((image) => mark_stroke_on_capture(image, stroke)));
        marked = images.some((image) => String(image.label).includes("trazo"));
        if (marked) {
          const zoom = await zoom_on_stroke(stroke);
          if (zoom) images.push(zoom);
        }
      }
      o.mark_stroke = null;
      images = [...images, ...later.drops.take_pending_images()];
    }
    return { images, marked };
  }

  async function run_request(turn, question) {
    const speech = new_speech_queue(turn);
    const clicks = new Map();
    let text = question;
    let need_images = true;
    for (let step = 0; step < STEP_LIMIT; step++) {
      const { images, marked } = await step_images(step, need_images, turn);
      if (!is_current(turn)) return;
      const answer = await request_chat(turn, text, images, speech, marked);
      if (!is_current(turn)) return;
      const actions = later.actions.parse_actions(answer);
      const collector = later.realtime.collector();
      if (actions.length === 0) {
        collector?.resolve();
        await finish_answer(turn, answer, images, speech);
        return;
      }
      if (collector && speakable_text(answer).trim()) collector.firstStep();
      if (click_guard_trips(actions, clicks) >= 0) {
        if (collector) {
          collector.parts.push(CLICK_GUARD_TEXT);
          collector.resolve();
        } else {
          speech.enqueue(CLICK_GUARD_TEXT);
        }
        show_bubble(CLICK_GUARD_TEXT);
        await speech.finished();
        await wait(2000);
        await finish_turn(turn);
        return;
      }
      set_state("pointing", "haciendo…");
      const results = await later.actions.run_actions(actions, {
        screens: images,
        flyTo: later.pointing.fly_to,
        confirm: (q) => confirm_with_user(turn, q, speech),
        stillRunning: () => is_current(turn),
        requestSteam: later.steam.request_steam,
        transcribe: later.drops.transcribe_files,
        offerConnect: (service) => clock.set_timeout(() => later.connectors.show_connect_card(service, true), 1500),
        pin: (x, y, label) => {
          overlay.clear_pins();
          overlay.add_pin_label(x, y, label);
          overlay.hold_buddy_at(x, y, 120000);
        },
      });
      if (!is_current(turn)) return;
      set_state("processing", "mirando…");
      text = RESULTS_HEADER + "\n" + results;
      need_images = actions.some((action) => later.actions.is_screen_action(action)) || results.includes("error");
      if (need_images) await wait(600);
    }
    show_bubble(STEP_LIMIT_TEXT);
    await speech.finished();
    await wait(2500);
    await finish_turn(turn);
  }

  async function request_chat(turn, transcript, images, speech, marked) {
    let active_app = null;
    try {
      active_app = (await invoke("active_app")) ?? null;
    } catch {
      active_app = null;
    }
    const body = {
      transcript,
      images: images.map(chat_image),
      history: deps.history.items,
      openScene: later.visual.open_scene_summary(),
      area: Boolean(o.area_capture),
      marked,
      viaRealtime: Boolean(later.realtime.collector()),
      activeApp: active_app,
    };
    const response = await relay.relay_fetch("/chat", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    later.visual.forget_note_board();
    let answer = "";
    let first = true;
    const cutter = new SpeechCutter();
    await read_sse(response, (event) => {
      if (event && typeof event.error === "string") throw new Error(event.error);
      if (!event || typeof event.delta !== "string") return;
      if (first) {
        deps.latency.mark(turn, "firstToken");
        first = false;
      }
      answer += event.delta;
      if (later.visual.has_unfinished_visual(answer)) overlay.set_status("dibujando…");
      if (answer.includes("[NOTE:")) later.visual.update_note_board(answer, o.buddy.x);
      for (const piece of cutter.push(event.delta)) speech.enqueue(piece);
    });
    if (!is_current(turn)) return answer;
    const rest = cutter.finish();
    if (rest) speech.enqueue(rest);
    const for_history = history_text(answer);
    deps.history.append(transcript, for_history.trim());
    const voice = turn === o.voice_turn;
    deps.chat_log.chatlog_append([
      { role: "user", text: clean_for_log(transcript), voice },
      { role: "assistant", text: clean_for_log(for_history), voice },
    ]);
    later.island.refresh_chat_view();
    return answer;
  }

  async function finish_answer(turn, answer, images, speech) {
    const visual = later.visual.parse_visual(answer);
    if (visual) {
      overlay.set_status("");
      await later.visual.show_visual(visual, o.buddy.x, images.find((image) => image.is_cursor_screen) ?? null);
    }
    const focus = FOCUS_TAG.exec(answer);
    const pointing =
      focus && later.visual.is_open()
        ? later.pointing.focus_part(turn, Number(focus[1]))
        : later.pointing.point_at_targets(turn, later.pointing.parse_targets(answer), images);
    await Promise.all([speech.finished(), pointing]);
    if (!is_current(turn)) return;
    if (overlay.buddy_held() || o.state === "pointing") {
      await overlay.wait_for_realtime_speech(turn);
      for (let waited = 0; waited < 4000 && overlay.buddy_held() && is_current(turn); waited += 150) {
        await wait(150);
      }
    }
    if (is_current(turn)) await finish_turn(turn);
  }

  function confirm_with_user(turn, question, speech) {
    if (!is_current(turn)) return Promise.resolve(false);
    speech.enqueue(question);
    const size = deps.view.window_size();
    const left = Math.min(o.buddy.x + 30, size.width - 320);
    const top = Math.min(o.buddy.y + 30, size.height - 140);
    return new Promise((resolve) => {
      const remove = deps.view.show_confirm_card(question, left, top, (yes) => answer(yes));
      function answer(yes) {
        if (o.confirmation !== answer) return;
        o.confirmation = null;
        remove();
        Promise.resolve(invoke("set_click_through", { enabled: true })).catch(() => {});
        if (is_current(turn)) set_state("pointing", yes ? "haciendo…" : "");
        resolve(yes);
      }
      o.confirmation = answer;
      Promise.resolve(invoke("set_click_through", { enabled: false })).catch(() => {});
      set_state("idle", "esperando tu respuesta");
    });
  }

  return {
    run_request,
    request_chat,
    finish_answer,
    confirm_with_user,
    mark_stroke_on_capture,
    zoom_on_stroke,
  };
}
