// The page's side of the realtime voice: the subtitle loop that follows the
// voice while it speaks, what the end of a push-to-talk turn asks of the
// voice (a pending attachment or area makes it look at the screen), and the
// failure the person hears when the voice breaks mid-turn.
import { test } from "node:test";
import assert from "node:assert/strict";

import { create_realtime_turn } from "../../src/overlay/voice/realtime_turn.js";
import { fake_clock, settle_all } from "./support/fake_clock.mjs";

// A realtime turn over stand-ins; `given` shapes the pending attachment, the
// overlay's state and the voice.
function realtime_turn(given = {}) {
  const clock = fake_clock();
  const seen = { karaoke: [], hidden: 0, finished: [], errors: [], listening: [], logs: [], states: [] };
  const voice = {
    speaking: false,
    time: 0,
    now: () => voice.time,
    karaokeAt: (time) => ({ at: time }),
    finishListening: async (options) => seen.listening.push(options),
    discard() {},
    takeUsage: () => null,
    say() {},
  };
  const o = { turn_counter: 1, state: given.state ?? "processing", mark_stroke: given.mark_stroke ?? null };
  o.area_capture = given.area_capture ?? null;
  const overlay = {
    o,
    set_state: (state) => {
      o.state = state;
      seen.states.push(state);
    },
    show_bubble() {},
    is_current: (turn) => turn === o.turn_counter,
    finish_turn: async (turn) => seen.finished.push(turn),
    report_error: async (error) => seen.errors.push({ message: error.message, phrase: error.phrase }),
    report_turn_failure: async (error) => seen.errors.push({ failure: String(error?.message ?? error) }),
  };
  const turn = create_realtime_turn({
    voice,
    overlay,
    conversation: { run_request: async () => {} },
    relay: { relay_fetch: async (path, init) => seen.logs.push({ path, body: init?.body && JSON.parse(init.body) }) },
    invoke: async () => null,
    clock,
    frames: clock.frames,
    subtitles: {
      show_karaoke: (karaoke, time) => seen.karaoke.push(time),
      hide_subtitles: () => seen.hidden++,
    },
    latency: { mark() {}, realtime_answer() {} },
    chat_log: { chatlog_append() {} },
    history: { items: [] },
    later: {
      drops: { pending_attachment: () => given.attachment ?? null, attachment_text: (text) => text },
      island: { refresh_chat_view() {} },
    },
    clock_answer: () => "",
    log: { error() {} },
  });
  return { turn, voice, clock, seen, o };
}

test("the subtitles follow the realtime voice on every frame while it speaks, one loop at a time", async () => {
  const { voice, clock, seen } = realtime_turn();
  voice.speaking = true;
  voice.hooks.onSpeaking();
  voice.hooks.onSpeaking();
  for (const time of [0.1, 0.2, 0.35]) {
    voice.time = time;
    await clock.run_frames();
  }
  assert.deepEqual(seen.karaoke, [0.1, 0.2, 0.35], "one karaoke line per frame, at the voice's clock");
  assert.equal(seen.hidden, 0);
  voice.speaking = false;
  await clock.run_frames();
  assert.equal(seen.hidden, 1, "the voice falling silent hides them");
  await clock.run_frames(3);
  assert.deepEqual(seen.karaoke, [0.1, 0.2, 0.35], "and the loop ends");
  voice.speaking = true;
  voice.hooks.onSpeaking();
  voice.time = 1;
  await clock.run_frames();
  assert.deepEqual(seen.karaoke.at(-1), 1, "the next answer starts a new loop");
});

test("the end of a realtime push-to-talk turn: a pending attachment or area makes the voice look", async () => {
  const MARK_NOTE =
    "(mientras hablaba, la persona movió el mouse como rodeando algo en la pantalla: si pregunta por algo de la pantalla, usá mirar_pantalla)";
  const cases = [
    { what: "nothing pending", given: {}, expected: { note: null, mustLook: false } },
    {
      what: "an attachment",
      given: { attachment: { name: "factura.pdf" } },
      expected: { note: '(la persona adjuntó "factura.pdf" y pregunta sobre eso)', mustLook: true },
    },
    { what: "a selected area", given: { area_capture: { data: "AAAA" } }, expected: { note: null, mustLook: true } },
    { what: "a mark drawn while speaking", given: { mark_stroke: [[1, 2]] }, expected: { note: MARK_NOTE, mustLook: false } },
    {
      what: "an attachment and an area",
      given: { attachment: { name: "a.png" }, area_capture: { data: "AAAA" } },
      expected: { note: '(la persona adjuntó "a.png" y pregunta sobre eso)', mustLook: true },
    },
  ];
  for (const { what, given, expected } of cases) {
    const { turn, seen } = realtime_turn(given);
    await turn.run_realtime_turn(1);
    assert.deepEqual(seen.listening, [expected], what);
    assert.deepEqual(seen.logs.map((log) => log.path), ["/realtime/turn"], what);
    assert.deepEqual(seen.errors, [], what);
  }
});

test("a voice failure mid-turn ends the turn with «Uy, ahora no puedo responder…»; at rest it is only logged", async () => {
  const cases = [
    { state: "processing", reported: true },
    { state: "listening", reported: true },
    { state: "speaking", reported: false },
    { state: "idle", reported: false },
  ];
  for (const { state, reported } of cases) {
    const { voice, seen } = realtime_turn({ state });
    await voice.hooks.onError("se cortó la conexión");
    await settle_all();
    assert.deepEqual(
      seen.logs.map((log) => log.body?.error),
      ["se cortó la conexión"],
      `${state}: the failure reaches /realtime/log`,
    );
    assert.deepEqual(seen.finished, reported ? [1] : [], state);
    assert.deepEqual(
      seen.errors,
      reported ? [{ message: "Uy, ahora no puedo responder. Probá de nuevo en un ratito.", phrase: "error_generico" }] : [],
      state,
    );
  }
});
