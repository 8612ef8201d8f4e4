// The local clock on the page: answers clock requests without the model,
// speaks or shows the reply, keeps the pill at the top of the screen up to
// date, and rings due timers and alarms with the melody, a spoken line and
// the ring card of the island.

import {
  ClockStore,
  apply_clock_intent,
  clock_intent_from_tool,
  parse_clock_intent,
  pill_text,
  ring_text,
} from "./clock_rules.js";

const TICK_MS = 500;
const RESTORE_RING_MS = 4000;
const RING_STEP_MS = 4000;
const SPEAK_GAP_MS = 20000;
const SPEAK_DELAY_MS = 1500;
const REPLY_BUBBLE_MS = 5000;
const SNOOZE_CHOICES = [1, 5, 10, 15];
const TOOL_REFUSAL = "No entendí qué querías poner en el reloj.";

// deps: store (safe_storage), overlay {o, show_bubble}, relay {relay_fetch},
// audio {create_audio, create_object_url, revoke_object_url}, clock {now,
// set_timeout, clear_timeout}, chat_log, island (boundary: show_island_card
// answering the card it shows, close_island_card, shown_card, home_open,
// notch_busy, notch_peeking, refresh_chat_view), text_box_open(), view
// {show_pill(text or null), ring_card(model, handlers) answering the card's
// body}, ring_melody(), log {error}.
export function create_local_clock(deps) {
  const { clock, island } = deps;
  const store = new ClockStore(deps.store);
  let snooze_minutes = 5;
  let ring_timer = null;
  let last_spoken = 0;
  let ring_card = null;

  async function speak_text(text) {
    try {
      const response = await deps.relay.relay_fetch("/tts", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ text, voiceId: deps.overlay.o.voice_id ?? null }),
      });
      const url = deps.audio.create_object_url(await response.blob());
      const audio = deps.audio.create_audio(url);
      audio.playbackRate = deps.overlay.o.voice_speed;
      await new Promise((resolve) => {
        audio.addEventListener("ended", resolve, { once: true });
        audio.addEventListener("error", resolve, { once: true });
        Promise.resolve(audio.play()).catch(resolve);
      });
      deps.audio.revoke_object_url(url);
    } catch (error) {
      deps.log.error("no pude hablar", error);
    }
  }

  function update_clock_pill() {
    const next = store.nextToShow(clock.now());
    const covered =
      island.notch_busy() ||
      island.notch_peeking() ||
      island.home_open() ||
      island.shown_card() !== null ||
      deps.text_box_open();
    deps.view.show_pill(next && !covered ? pill_text(next) : null);
  }

  async function handle_clock_intent(text, intent, { speak, voice }) {
    const reply = apply_clock_intent(store, intent, clock.now());
    deps.chat_log.chatlog_append([
      { role: "user", text, voice },
      { role: "assistant", text: reply, voice },
    ]);
    island.refresh_chat_view();
    update_clock_pill();
    if (speak) {
      await speak_text(reply);
    } else if (!island.home_open()) {
      deps.overlay.show_bubble(reply);
      clock.set_timeout(() => {
        if (deps.overlay.o.state === "idle") deps.overlay.show_bubble(null);
      }, REPLY_BUBBLE_MS);
    }
  }

  // The realtime voice's `reloj` tool.
  function answer_tool(args) {
    const intent = clock_intent_from_tool(args);
    if (!intent) return TOOL_REFUSAL;
    const reply = apply_clock_intent(store, intent, clock.now());
    update_clock_pill();
    return reply;
  }

  function stop_ringing() {
    if (ring_timer !== null) clock.clear_timeout(ring_timer);
    ring_timer = null;
  }

  function ring_step() {
    if (store.ringing.length === 0) {
      ring_timer = null;
      return;
    }
    deps.ring_melody();
    const now = clock.now();
    if (now - last_spoken > SPEAK_GAP_MS) {
      last_spoken = now;
      const line = ring_text(store.ringing[0]);
      clock.set_timeout(() => speak_text(line), SPEAK_DELAY_MS);
    }
    ring_timer = clock.set_timeout(ring_step, RING_STEP_MS);
  }

  function start_ringing() {
    if (ring_timer !== null) return;
    last_spoken = 0;
    ring_step();
  }

  function show_ring_card() {
    if (store.ringing.length === 0) {
      stop_ringing();
      if (ring_card !== null && island.shown_card() === ring_card) island.close_island_card();
      ring_card = null;
      return;
    }
    const first = store.ringing[0];
    const count = store.ringing.length;
    const model = {
      text: ring_text(first),
      small: count > 1 ? `Y hay ${count - 1} más sonando` : first.kind === "alarm" ? "Alarma" : "Temporizador",
      chips: SNOOZE_CHOICES.map((minutes) => ({ minutes, label: `${minutes} min`, on: minutes === snooze_minutes })),
    };
    const body = deps.view.ring_card(model, {
      choose(minutes) {
        snooze_minutes = minutes;
      },
      stop() {
        store.stop(first.id);
        show_ring_card();
      },
      more() {
        store.snooze(first.id, snooze_minutes * 60000, clock.now());
        update_clock_pill();
        show_ring_card();
      },
    });
    ring_card = island.show_island_card([body], 0, "ring");
  }

  function ring_due(items) {
    if (items.length === 0) return;
    start_ringing();
    show_ring_card();
  }

  function tick() {
    ring_due(store.tick(clock.now()));
    update_clock_pill();
    clock.set_timeout(tick, TICK_MS);
  }

  function start() {
    clock.set_timeout(tick, TICK_MS);
    clock.set_timeout(() => ring_due([...store.ringing]), RESTORE_RING_MS);
    update_clock_pill();
  }

  return {
    store,
    parse_clock_intent,
    handle_clock_intent,
    answer_tool,
    speak_text,
    update_clock_pill,
    show_ring_card,
    start,
  };
}
