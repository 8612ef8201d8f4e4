// The overlay's features that need the buddy itself: realtime voice, action
// tags, pointing, the local clock, marks and the lasso, and the Steam
// lookup. Built once the buddy exists, from what the page supplies.

import { release_notes } from "../shared/changelog.js";
import { create_actions } from "./actions/actions.js";
import { create_bird } from "./buddy/bird.js";
import { create_clock_view } from "./clock/clock_view.js";
import { create_drops } from "./island/drops.js";
import { create_island } from "./island/island.js";
import { create_local_clock } from "./clock/local_clock.js";
import { create_marks } from "./actions/marks.js";
import { create_music } from "./island/music.js";
import { create_pointing } from "./actions/pointing.js";
import { RealtimeVoice } from "./voice/realtime.js";
import { create_realtime_turn } from "./voice/realtime_turn.js";
import { safe_storage } from "./common/storage.js";
import { create_text_box } from "./island/text_box.js";
import { create_visual } from "./cards/visual.js";

const BRAND_DEFAULT = "#1f6fe0";

// ctx: what start_overlay built (overlay, relay, invoke, clock, frames, audio,
// subtitles, chat_log, history, latency, store, later, log). env: document,
// window, WebSocket, create_realtime_audio(), realtime_base_url,
// ring_melody(), scene_runtime() (a promise of the 3-D scene runtime's
// script text), kalam_faces(weights) (drawing_font.js), sounds {play_chime,
// play_forge}, focus_window().
export function create_features(ctx, env) {
  const { overlay, relay, invoke, clock, later } = ctx;
  const wait = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));

  const marks = create_marks({ document: env.document, window: env.window, invoke, clock, frames: ctx.frames });

  const steam = {
    async request_steam(name) {
      const response = await relay.relay_fetch("/steam", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ name }),
      });
      const body = await response.json();
      return String(body?.text ?? "");
    },
  };

  const visual = create_visual({
    document: env.document,
    window: env.window,
    clock,
    relay,
    invoke,
    history: ctx.history,
    buddy_x: () => overlay.o.buddy.x,
    runtime: env.scene_runtime,
    kalam_faces: env.kalam_faces,
    log: ctx.log,
  });

  const actions = create_actions({ invoke, wait, connectors: later.connectors });

  const pointing = create_pointing({
    overlay,
    invoke,
    clock,
    frames: ctx.frames,
    marks,
    brand: () =>
      env.window.getComputedStyle(env.document.documentElement).getPropertyValue("--brand").trim() || BRAND_DEFAULT,
    focus_scene_part: (n) => later.visual.focus_scene_part(n),
  });

  const island = create_island({
    document: env.document,
    window: env.window,
    invoke,
    relay,
    clock,
    overlay,
    session: ctx.session,
    chat_log: ctx.chat_log,
    history: ctx.history,
    realtime: () => realtime,
    sounds: env.sounds,
    text_box: () => later.text_box,
    drops: () => later.drops,
    music: () => music,
    store: ctx.store,
    app_version: () => env.app_version?.(),
    release_notes: () => release_notes.items,
    on_notch_update: (state) => music?.on_state(state),
    focus_window: () => env.focus_window?.(),
    log: ctx.log,
  });
  const music = create_music({
    document: env.document,
    window: env.window,
    invoke,
    clock,
    frames: ctx.frames,
    overlay,
    notch: () => island.notch_element(),
    rebuild_home: () => island.rebuild_home(),
    driving: () => island.driving(),
    log: ctx.log,
  });
  music.start();

  const local_clock = create_local_clock({
    store: ctx.store,
    overlay,
    relay,
    audio: ctx.audio,
    clock,
    chat_log: ctx.chat_log,
    island,
    text_box_open: () => later.text_box.is_open(),
    view: create_clock_view(env.document),
    ring_melody: env.ring_melody,
    log: ctx.log,
  });

  const voice = new RealtimeVoice({
    base_url: env.realtime_base_url,
    WebSocket: env.WebSocket,
    async open_session(body) {
      const response = await relay.plain_post("/realtime/session", body);
      if (!response.ok) throw new Error(`realtime/session ${response.status}`);
      return response.json();
    },
    take_chunk: () => invoke("take_recording_chunk"),
    clock,
    create_audio_context: env.create_realtime_audio,
    page_now: () => clock.now(),
    log: ctx.log,
  });
  const realtime = create_realtime_turn({
    voice,
    overlay,
    conversation: overlay.conversation,
    relay,
    invoke,
    clock,
    frames: ctx.frames,
    subtitles: ctx.subtitles,
    latency: ctx.latency,
    chat_log: ctx.chat_log,
    history: ctx.history,
    later,
    clock_answer: (args) => local_clock.answer_tool(args),
    log: ctx.log,
  });

  const drops = create_drops({
    document: env.document,
    window: env.window,
    invoke,
    relay,
    clock,
    frames: ctx.frames,
    overlay,
    island: () => island,
    text_box: () => later.text_box,
    session: ctx.session,
    log: ctx.log,
  });
  const text_box = create_text_box({
    document: env.document,
    window: env.window,
    invoke,
    relay,
    clock,
    overlay,
    drops,
    island: () => island,
    session: ctx.session,
    store: ctx.store ?? safe_storage(null),
    sounds: env.sounds ?? { play_chime() {} },
    log: ctx.log,
  });

  const bird = create_bird({
    document: env.document,
    window: env.window,
    invoke,
    relay,
    clock,
    overlay,
    session: ctx.session,
    text_box: () => text_box,
    sounds: env.sounds,
    log: ctx.log,
  });
  bird.start();

  return { realtime, actions, pointing, clock: local_clock, marks, steam, visual, drops, text_box, island, music, bird };
}
