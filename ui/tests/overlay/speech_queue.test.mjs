import assert from "node:assert/strict";
import { test } from "node:test";
import { SpeechQueue } from "../../src/overlay/voice/speech_queue.js";
import { settle_all } from "./support/fake_clock.mjs";
import { fake_audio } from "./support/page_harness.mjs";

// A queue whose "/tts" answers the test releases by hand, in any order.
function harness({ current = () => true, muted = () => false } = {}) {
  const requests = [];
  const audio = fake_audio();
  const events = [];
  let state = "processing";
  const queue = new SpeechQueue(7, {
    is_current: current,
    is_muted: muted,
    relay_fetch: (path, init) =>
      new Promise((resolve, reject) => {
        requests.push({ text: JSON.parse(init.body).text, resolve, reject });
      }),
    voice: () => ({ id: "v", speed: 1.25 }),
    create_object_url: (blob) => `blob:${blob}`,
    revoke_object_url: (url) => events.push(["revoke", url]),
    create_audio: (url) => {
      events.push(["play", url]);
      return audio.create_audio(url);
    },
    set_current_audio: () => {},
    state: () => state,
    set_state: (next) => {
      state = next;
      events.push(["state", next]);
    },
    mark_first_audio: () => events.push(["firstAudio"]),
    karaoke_for_audio: () => {},
    say_later: () => {},
    log: (what) => events.push(["log", what]),
  });
  const answer = (index) => requests[index].resolve({ blob: async () => requests[index].text });
  return { queue, requests, events, answer, audio };
}

test("pieces play in the order enqueued, whatever order their audio arrives in", async () => {
  const h = harness();
  h.queue.enqueue("Primera frase.");
  h.queue.enqueue("**Segunda** frase.");
  h.queue.enqueue("Tercera frase.");
  assert.deepEqual(h.requests.map((r) => r.text), ["Primera frase.", "Segunda frase.", "Tercera frase."]);
  h.answer(2);
  h.answer(1);
  await settle_all();
  assert.equal(h.events.filter(([kind]) => kind === "play").length, 0);
  h.answer(0);
  await h.queue.finished();
  assert.deepEqual(
    h.events.filter(([kind]) => kind === "play").map(([, url]) => url),
    ["blob:Primera frase.", "blob:Segunda frase.", "blob:Tercera frase."],
  );
  assert.equal(h.audio.made[0].playbackRate, 1.25);
  assert.deepEqual(h.events.slice(0, 3), [["state", "speaking"], ["firstAudio"], ["play", "blob:Primera frase."]]);
});

test("a failed piece is skipped and the rest play", async () => {
  const h = harness();
  h.queue.enqueue("Uno.");
  h.queue.enqueue("Dos.");
  h.requests[0].reject(new Error("tts 500"));
  h.answer(1);
  await h.queue.finished();
  assert.deepEqual(
    h.events.filter(([kind]) => kind === "play" || kind === "log"),
    [["log", "tts"], ["play", "blob:Dos."]],
  );
});

test("nothing is sent for empty, offer-only, muted or stale pieces", () => {
  const cases = [
    [{}, "  ** ", 0],
    [{}, "Si querés, después te lo mando.", 0],
    [{ muted: () => true }, "Hola.", 0],
    [{ current: () => false }, "Hola.", 0],
    [{}, "Hola.", 1],
  ];
  for (const [options, text, expected] of cases) {
    const h = harness(options);
    h.queue.enqueue(text);
    assert.equal(h.requests.length, expected, text);
  }
});

test("a turn that stops being current stays silent and releases the audio", async () => {
  let current = true;
  const h = harness({ current: () => current });
  h.queue.enqueue("Uno.");
  current = false;
  h.answer(0);
  await h.queue.finished();
  assert.deepEqual(h.events, [["revoke", "blob:Uno."]]);
});
