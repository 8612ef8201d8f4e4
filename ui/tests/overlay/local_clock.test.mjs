// The clock on the page: replies spoken or shown, the pill, and ringing with
// its melody, its spoken line and the ring card.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { start_fake_relay } from "../../../tests/fakes/relay/fake_relay.mjs";
import { inert_later_parts } from "../../src/overlay/later_parts.js";
import { create_local_clock } from "../../src/overlay/clock/local_clock.js";
import { create_relay } from "../../src/overlay/voice/relay.js";
import { create_session } from "../../src/shared/session.js";
import { safe_storage } from "../../src/shared/storage.js";
import { fake_clock } from "./support/fake_clock.mjs";
import { fake_audio, memory_storage, until } from "./support/page_harness.mjs";

let relay;
before(async () => {
  relay = await start_fake_relay();
});
after(() => relay.close());

function clock_page(storage = memory_storage({ sesion: "token-1" })) {
  relay.reset();
  const clock = fake_clock(new Date(2025, 2, 10, 8, 0, 0).getTime());
  const audio = fake_audio();
  const pills = [];
  const cards = [];
  const bubbles = [];
  const melodies = [];
  const logged = [];
  const island = inert_later_parts().island;
  const overlay = { o: { state: "idle", voice_id: "voz1", voice_speed: 1.5 }, show_bubble: (text) => bubbles.push(text) };
  const handlers = [];
  const page = create_local_clock({
    store: safe_storage(storage),
    overlay,
    relay: create_relay({ base_url: relay.url, fetch, session: create_session(storage), platform: "windows" }),
    audio,
    clock,
    chat_log: { chatlog_append: (entries) => logged.push(...entries) },
    island,
    text_box_open: () => false,
    view: {
      show_pill: (text) => pills.push(text),
      ring_card(model, given) {
        handlers.push(given);
        return { model };
      },
    },
    ring_melody: () => melodies.push(clock.now()),
    log: { error: () => {} },
  });
  return { page, clock, audio, pills, cards, bubbles, melodies, logged, island, overlay, handlers, storage };
}

test("a spoken reply goes to /tts at the voice's speed; a shown one leaves after 5000 ms", async () => {
  const h = clock_page();
  const intent = h.page.parse_clock_intent("poné un temporizador de veinte minutos");
  await h.page.handle_clock_intent("poné un temporizador de veinte minutos", intent, { speak: true, voice: true });
  assert.deepEqual(relay.requests("/tts").map((r) => r.body), [
    { text: "Listo, temporizador de 20 minutos en marcha.", voiceId: "voz1" },
  ]);
  assert.equal(h.audio.made[0].playbackRate, 1.5);
  assert.deepEqual(h.logged, [
    { role: "user", text: "poné un temporizador de veinte minutos", voice: true },
    { role: "assistant", text: "Listo, temporizador de 20 minutos en marcha.", voice: true },
  ]);
  assert.equal(h.pills.at(-1), "⏱ 20:00");
  await h.page.handle_clock_intent("¿cuánto falta?", { type: "status" }, { speak: false, voice: false });
  assert.deepEqual(h.bubbles, ["Faltan 20 minutos."]);
  await h.clock.advance(4999);
  assert.deepEqual(h.bubbles, ["Faltan 20 minutos."]);
  await h.clock.advance(1);
  assert.deepEqual(h.bubbles, ["Faltan 20 minutos.", null]);
  assert.equal(relay.requests("/tts").length, 1);
});

test("due items ring: melody every 4000 ms, the line after 1500 ms and again after 20000", async () => {
  const h = clock_page();
  h.page.start();
  h.page.answer_tool({ accion: "temporizador", segundos: 60 });
  h.page.answer_tool({ accion: "temporizador", segundos: 90 });
  h.page.answer_tool({ accion: "temporizador", segundos: 90 });
  const t0 = h.clock.now();
  await h.clock.advance(60000);
  assert.deepEqual(h.melodies, [t0 + 60000]);
  const card = h.island.shown_card();
  assert.equal(card.classes, "ring");
  assert.deepEqual(card.children[0].model, {
    text: "¡Se cumplió 1 minuto!",
    small: "Temporizador",
    chips: [
      { minutes: 1, label: "1 min", on: false },
      { minutes: 5, label: "5 min", on: true },
      { minutes: 10, label: "10 min", on: false },
      { minutes: 15, label: "15 min", on: false },
    ],
  });
  await h.clock.advance(1500);
  await until(() => relay.requests("/tts").length === 1, "the spoken line");
  assert.equal(relay.requests("/tts")[0].body.text, "¡Se cumplió 1 minuto!");
  await h.clock.advance(28500);
  assert.equal(h.island.shown_card().children[0].model.small, "Y hay 2 más sonando");
  assert.equal(h.melodies.length, 8, "one melody every 4000 ms");
  await until(() => relay.requests("/tts").length === 2, "the line again after 20000 ms");

  // "Más tiempo" with 1 min chosen: a new timer of 60000 ms; "Detener" on the rest.
  h.handlers.at(-1).choose(1);
  h.handlers.at(-1).more();
  assert.equal(h.page.store.ringing.length, 2);
  assert.equal(h.page.store.items.at(-1).totalMs, 60000);
  h.handlers.at(-1).stop();
  h.handlers.at(-1).stop();
  assert.equal(h.island.shown_card(), null, "the ring card closes with the last one");
  const melodies = h.melodies.length;
  await h.clock.advance(8000);
  assert.equal(h.melodies.length, melodies, "ringing stopped");
});

test("items still ringing when the page closed ring again 4000 ms after start", async () => {
  const storage = memory_storage({
    sesion: "token-1",
    reloj: JSON.stringify({ items: [], ringing: [{ id: "x", kind: "alarm", endsAt: 1, hour: 7, minute: 0 }] }),
  });
  const h = clock_page(storage);
  h.page.start();
  await h.clock.advance(3999);
  assert.deepEqual(h.melodies, []);
  await h.clock.advance(1);
  assert.equal(h.melodies.length, 1);
  assert.equal(h.island.shown_card().children[0].model.small, "Alarma");
  assert.equal(h.pills.at(-1), null, "nothing running: no pill");
});

test("the pill hides while the notch names a state or peeks, or an island element is shown", async () => {
  const h = clock_page();
  const intent = h.page.parse_clock_intent("poné un temporizador de veinte minutos");
  await h.page.handle_clock_intent("poné un temporizador de veinte minutos", intent, { speak: false, voice: false });
  const plain = { ...h.island };
  const cases = [
    ["nothing over it", {}, "⏱ 20:00"],
    ["a state label", { notch_busy: () => true }, null],
    ["the notch peeking", { notch_peeking: () => true }, null],
    ["island home", { home_open: () => true }, null],
    ["an island card", { shown_card: () => ({}) }, null],
  ];
  for (const [what, island, expected] of cases) {
    Object.assign(h.island, plain, island);
    h.page.update_clock_pill();
    assert.equal(h.pills.at(-1), expected, what);
  }
});
