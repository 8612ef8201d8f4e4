// The page around the realtime voice: its hooks (speaking, what was heard and
// said, the `reloj` and `mirar_pantalla` tools, the end of an answer and
// failures), the realtime push-to-talk turn, the screen tool's collector,
// texts said a moment later, and the subtitles that follow the voice.

import { clean_for_log } from "./chat_log.js";
import { RelayError } from "./relay.js";

const SAY_LATER_MS = 600;
const HEARD_WAIT_CHECKS = 15;
const HEARD_WAIT_MS = 100;
const BUBBLE_HIDE_MS = 4000;
const FAILED_TEXT = "Uy, ahora no puedo responder. Probá de nuevo en un ratito.";
const MARK_NOTE =
  "(mientras hablaba, la persona movió el mouse como rodeando algo en la pantalla: si pregunta por algo de la pantalla, usá mirar_pantalla)";

function failure_text(error) {
  return typeof error === "string" ? error : String(error?.message ?? error);
}

// deps: voice (RealtimeVoice), overlay (its operations and `o`), conversation
// {run_request}, relay {relay_fetch}, invoke, clock {set_timeout,
// clear_timeout}, frames {request}, subtitles {show_karaoke, hide_subtitles},
// latency, chat_log, history, later (drops, island), clock_answer(args) (the
// `reloj` tool), log {error}.
export function create_realtime_turn(deps) {
  const { voice, overlay, clock } = deps;
  const { o } = overlay;
  let heard = "";
  let said = [];
  let screen_tool = false;
  // The push-to-talk turn the voice is answering, until its answer is done.
  let answering = null;
  let last_said = "";
  let last_heard = "";
  // The conversation history's length when the last realtime turn ended: a
  // classic turn since then makes the history's exchange the latest.
  let history_after_realtime = -1;
  let collector = null;
  let later_texts = [];
  let later_timer = null;
  let subtitle_loop = false;

  const wait = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));
  const quietly = (promise) => Promise.resolve(promise).catch(() => {});
  const log_post = (body) => quietly(deps.relay.relay_fetch("/realtime/log", json_post(body)));

  function json_post(body) {
    return { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) };
  }

  function say_later(text) {
    later_texts.push(text);
    if (later_timer !== null) clock.clear_timeout(later_timer);
    later_timer = clock.set_timeout(() => {
      later_timer = null;
      const joined = later_texts.join(" ");
      later_texts = [];
      voice.say(joined);
    }, SAY_LATER_MS);
  }

  function realtime_subtitle_loop() {
    if (subtitle_loop) return;
    subtitle_loop = true;
    const frame = () => {
      if (!voice.speaking) {
        subtitle_loop = false;
        deps.subtitles.hide_subtitles();
        return;
      }
      const time = voice.now();
      deps.subtitles.show_karaoke(voice.karaokeAt(time), time);
      deps.frames.request(frame);
    };
    deps.frames.request(frame);
  }

  function new_collector() {
    let resolve;
    const done = new Promise((r) => {
      resolve = r;
    });
    let first_step;
    const stepped = new Promise((r) => {
      first_step = r;
    });
    return { parts: [], resolve: () => resolve(), done, firstStep: () => first_step(), stepped, handed: false };
  }

  async function look_at_screen(args) {
    const turn = o.turn_counter;
    screen_tool = true;
    deps.subtitles.hide_subtitles();
    overlay.set_state("processing", "mirando…");
    const mine = new_collector();
    collector = mine;
    for (let i = 0; i < HEARD_WAIT_CHECKS && !heard; i++) await wait(HEARD_WAIT_MS);
    const asked = typeof args.pedido === "string" ? args.pedido.trim() : "";
    let question = heard;
    if (!heard) question = asked;
    else if (asked && asked !== heard) question = `${heard}\n(contexto de la charla: ${asked})`;
    const text = deps.later.drops.attachment_text(question);
    const request = Promise.resolve()
      .then(() => deps.conversation.run_request(turn, text))
      .catch((error) => {
        deps.log.error("mirar pantalla", error);
        mine.parts.push("no pude mirar la pantalla esta vez");
      })
      .finally(() => {
        if (collector === mine) collector = null;
      });
    await Promise.race([mine.done, request, mine.stepped]);
    mine.handed = true;
    return mine.parts.join(" ").trim() || "listo";
  }

  voice.hooks = {
    onSpeaking() {
      const turn = o.turn_counter;
      for (const mark of ["heard", "firstToken", "firstAudio"]) deps.latency.mark(turn, mark);
      overlay.set_state("speaking");
      realtime_subtitle_loop();
    },
    onSaid(text) {
      if (String(text).trim()) said.push(String(text).trim());
    },
    onHeard(text) {
      const trimmed = String(text).trim();
      if (!trimmed) return;
      deps.latency.mark(o.turn_counter, "heard");
      heard = trimmed;
      said = [];
    },
    async onTool(name, args) {
      if (name === "reloj") return deps.clock_answer(args);
      if (name === "mirar_pantalla") return look_at_screen(args);
      return "esa herramienta no existe";
    },
    onAnswerAudio(time) {
      deps.latency.realtime_answer(o.turn_counter, time);
    },
    onDone() {
      const items = said;
      said = [];
      const said_text = items.join(" / ");
      if (said_text) last_said = said_text;
      if (heard) last_heard = heard;
      history_after_realtime = deps.history?.items.length ?? 0;
      // A turn answered through the screen tool ends on the conversation's
      // side; one the voice answered alone ends here.
      const ended = screen_tool ? null : answering;
      answering = null;
      if (!screen_tool) {
        deps.chat_log.chatlog_append([
          { role: "user", text: clean_for_log(heard), voice: true },
          { role: "assistant", text: clean_for_log(items.join(" ")), voice: true },
        ]);
      }
      screen_tool = false;
      deps.later.island.refresh_chat_view();
      log_post({ heard, said: items, usage: voice.takeUsage() });
      heard = "";
      deps.subtitles.hide_subtitles();
      if (o.state === "speaking" || o.state === "processing") overlay.set_state("idle");
      clock.set_timeout(() => {
        if (o.state === "idle") overlay.show_bubble(null);
      }, BUBBLE_HIDE_MS);
      if (!collector) quietly(deps.invoke("set_cancel_shortcut", { enabled: false }));
      if (ended !== null) quietly(overlay.finish_turn(ended));
    },
    async onError(text) {
      deps.log.error("tiempo real:", text);
      log_post({ error: text, usage: voice.takeUsage() });
      answering = null;
      if (o.state !== "processing" && o.state !== "listening") return;
      const turn = o.turn_counter;
      await overlay.finish_turn(turn);
      if (overlay.is_current(turn)) await overlay.report_error(new RelayError(FAILED_TEXT, "error_generico"));
    },
  };

  async function run_realtime_turn(turn) {
    overlay.set_state("processing", "pensando…");
    quietly(deps.invoke("set_cancel_shortcut", { enabled: true }));
    try {
      try {
        await deps.invoke("stop_recording");
      } catch (error) {
        throw new Error(failure_text(error));
      }
      await deps.relay.relay_fetch("/realtime/turn", { method: "POST" });
      if (!overlay.is_current(turn)) return;
      const attachment = deps.later.drops.pending_attachment();
      let note = null;
      if (attachment) note = `(la persona adjuntó "${attachment.name}" y pregunta sobre eso)`;
      else if (o.mark_stroke) note = MARK_NOTE;
      answering = turn;
      await voice.finishListening({ note, mustLook: Boolean(attachment) || Boolean(o.area_capture) });
    } catch (error) {
      answering = null;
      voice.discard();
      if (!overlay.is_current(turn)) return;
      deps.log.error("turno en tiempo real", error);
      await overlay.finish_turn(turn);
      await overlay.report_turn_failure(error);
    }
  }

  // The interface the buddy and the conversation loop use.
  return {
    available: true,
    voice,
    speaking: () => voice.speaking,
    clear_heard() {
      heard = "";
    },
    start_listening: () => voice.startListening(),
    run_realtime_turn,
    cancel: () => voice.cancel(),
    collector: () => collector,
    resolve_collector() {
      collector?.resolve();
      collector = null;
    },
    configure({ voiceId, speed }) {
      voice.voiceId = voiceId;
      voice.speed = speed;
    },
    reset_session: () => voice.reset(),
    say_later,
    last_said: () => last_said,
    last_heard: () => last_heard,
    // Whether the last turn that ended was a realtime one.
    last_turn_realtime: () => history_after_realtime >= 0 && history_after_realtime === (deps.history?.items.length ?? 0),
  };
}
