// What the built overlay page speaks of a streamed answer, and what it says
// when a recording fails: the pieces it sends to "/tts" of the fake relay and
// the bubble it shows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { PHRASES } from "../../src/overlay/voice/phrases.js";
import { open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const spoken = () =>
  suite.relay
    .requests("/tts")
    .map((request) => request.body.text)
    .sort();

test("a streamed answer reaches /tts cut into sentences, without offers, links or folders", async () => {
  const cases = [
    {
      what: "a short first sentence waits for the next delta",
      deltas: ["Listo.", " Te lo abro ya."],
      tts: ["Listo. Te lo abro ya."],
    },
    {
      what: "closing offers are dropped, each one its own piece",
      deltas: [
        "Ya te ordené la carpeta de fotos por fecha.",
        " Si querés, después te las renombro.",
        " ¿Querés que te avise cuando termine?",
      ],
      tts: ["Ya te ordené la carpeta de fotos por fecha."],
    },
    {
      what: "an offer after a short sentence",
      deltas: ["Listo, lo guardé.", " Si querés, te lo mando por mail."],
      tts: ["Listo, lo guardé."],
    },
    {
      what: "links and folders, with dots inside them",
      deltas: [
        "Guardé el informe en D:\\Trabajo\\2025\\informe.pdf y la fuente",
        " es https://example.com/datos?anio=2025 para que la mires.",
      ],
      tts: ["Guardé el informe en esa carpeta y la fuente es el link para que la mires."],
    },
    {
      what: "a link and a folder ending sentences",
      deltas: ["Te mandé la guía a https://example.com/guia.", " Quedó en C:\\Users\\ana\\Guias."],
      tts: ["Quedó en esa carpeta", "Te mandé la guía a el link"],
    },
  ];
  const overlay = await open_overlay(suite);
  for (const { what, deltas, tts } of cases) {
    suite.relay.reset();
    // Small chunks apart in time: the page reads the deltas one by one.
    suite.relay.script("/chat", { sse: deltas.map((delta) => ({ delta })), chunk_size: 9, chunk_delay_ms: 2 });
    suite.relay.script("/tts", { wav: { seconds: 0.02 } });
    await overlay.voice_turn();
    assert.deepEqual(spoken(), tts, what);
  }
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a failed recording: nothing for an empty one, the matching phrase otherwise", async () => {
  const cases = [
    { failure: "sin-audio", bubble: null, phrase: null },
    { failure: "sin-microfono: el dispositivo no responde", bubble: PHRASES.sin_microfono, phrase: "sin_microfono" },
    { failure: "el grabador se cerró", bubble: PHRASES.error_generico, phrase: "error_generico" },
  ];
  for (const { failure, bubble, phrase } of cases) {
    // A page of its own: the phrases it fetches stay cached for its life.
    const overlay = await open_overlay(suite);
    await overlay.script("stop_recording", { reject: failure });
    // Every state the buddy goes through: the phrase's fetch may still be
    // under way while the buddy is idle from the turn, so "idle" alone does
    // not say the phrase has played.
    await overlay.page.evaluate(() => {
      const buddy = document.querySelector("#buddy");
      globalThis.__states = [];
      new MutationObserver(() => globalThis.__states.push(buddy.dataset.state)).observe(buddy, {
        attributes: true,
        attributeFilter: ["data-state"],
      });
    });
    await overlay.voice_turn();
    // The failure is reported right after the turn ends, in the same task.
    assert.equal(await overlay.bubble(), bubble, failure);
    if (phrase) {
      await until(() => suite.relay.requests("/phrase").length === 1, "/phrase");
      assert.equal(suite.relay.requests("/phrase")[0].body.id, phrase);
      await until(
        () =>
          overlay.page.evaluate(() => {
            const states = globalThis.__states;
            return states.lastIndexOf("idle") > states.lastIndexOf("speaking") && states.includes("speaking");
          }),
        "idle after the phrase",
      );
      // The bubble goes 4 s after the phrase.
      await overlay.page.clock.runFor(4000);
      assert.equal(await overlay.bubble(), null, failure);
    } else {
      assert.equal(await overlay.state(), "idle");
      assert.equal(suite.relay.requests("/phrase").length, 0);
    }
    assert.equal(suite.relay.requests("/transcribe").length, 0, failure);
    assert.deepEqual(overlay.errors, []);
    await overlay.close();
  }
});
