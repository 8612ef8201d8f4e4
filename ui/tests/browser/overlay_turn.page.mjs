// The life of a push-to-talk turn on the built overlay page: the core calls
// of the press, the watchdogs that bring a stuck turn back to rest, and an
// expired session in the middle of a turn.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive, open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const since = (calls, count) => calls.slice(count).map(({ name, args }) => [name, args]);

test("the press makes its core calls in order, starts listening and warms the relay", async () => {
  const overlay = await open_overlay(suite);
  const before_press = (await overlay.calls()).length;
  await overlay.deliver("ptt-pressed");
  await until(() => suite.relay.requests("/ping").length === 1, "/ping");
  assert.deepEqual(since(await overlay.calls(), before_press), [
    ["unpin_overlay", {}],
    ["set_cancel_shortcut", { enabled: false }],
    ["start_recording", {}],
    ["media_duck", { on: true }],
    ["capture_screens", {}],
  ]);
  assert.equal(await overlay.state(), "listening");
  assert.equal(await overlay.status(), "te escucho…");
  const [ping] = suite.relay.requests("/ping");
  assert.equal(ping.method, "HEAD");
  assert.equal(ping.headers.authorization, undefined);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a turn stuck listening or busy returns to rest after exactly its limit", async () => {
  const cases = [
    // The person never releases the key.
    { state: "listening", limit: 120000, release: false, stuck_on: null },
    // The core never says which app is in front, so "/chat" never starts.
    { state: "processing", limit: 150000, release: true, stuck_on: "active_app" },
  ];
  for (const { state, limit, release, stuck_on } of cases) {
    const overlay = await open_overlay(suite);
    if (stuck_on) await overlay.hang(stuck_on);
    await overlay.deliver("ptt-pressed");
    await until(async () => (await overlay.state()) === "listening", "listening");
    if (release) await overlay.deliver("ptt-released");
    await until(async () => (await overlay.state()) === state, state);

    await overlay.page.clock.runFor(limit - 1);
    assert.equal(await overlay.state(), state, `${state} just before ${limit} ms`);
    const before_limit = (await overlay.calls()).length;
    await overlay.page.clock.runFor(1);
    assert.equal(await overlay.state(), "idle", `${state} at ${limit} ms`);
    // The turn is reset (the chat sync of the start may still be writing;
    // the media ducking and the watchers of the idle buddy, every 1.5 and
    // 3 s, and the connect offer's look at the program in front run by
    // themselves).
    const watchers = new Set(["media_duck", "media_state", "active_app"]);
    const calls = since(await overlay.calls(), before_limit).filter(
      ([name]) => !name.startsWith("chatlog_") && !watchers.has(name),
    );
    assert.deepEqual(calls, [
      ["unpin_overlay", {}],
      ["set_cancel_shortcut", { enabled: false }],
    ]);
    assert.equal(await overlay.bubble(), null);
    assert.equal(suite.relay.requests("/chat").length, 0);
    assert.deepEqual(overlay.errors, []);
    await overlay.close();
  }
});

test("a 401 clears the session and shows the login card, silently", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.unauthorized(["/transcribe"]);
  await overlay.deliver("ptt-pressed");
  await until(() => suite.relay.requests("/ping").length === 1, "/ping");
  await overlay.deliver("ptt-released");
  await overlay.page.waitForSelector(".login-card", { timeout: 10000 });

  assert.equal(await overlay.storage("sesion"), null);
  assert.equal(await overlay.storage("usuario"), null);
  assert.equal(
    await overlay.page.textContent(".login-card p"),
    "Tu sesión se cerró. Entrá de nuevo con tu cuenta de Google.",
  );
  assert.equal(await overlay.state(), "idle");
  assert.equal(await overlay.bubble(), null);
  assert.equal(suite.relay.requests("/transcribe").length, 1);
  assert.equal(suite.relay.requests("/transcribe")[0].headers.authorization, "Bearer token-de-prueba");
  for (const path of ["/chat", "/tts", "/phrase"]) assert.equal(suite.relay.requests(path).length, 0, path);

  // The card takes the clicks over it: the overlay stops letting them through.
  const card = await overlay.page.evaluate(() => {
    const rect = document.querySelector(".login-card").getBoundingClientRect();
    return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };
  });
  const before_move = (await overlay.calls()).length;
  await overlay.deliver("cursor-moved", { ...card, mx: 0, my: 0, down: false });
  assert.deepEqual(
    since(await overlay.calls(), before_move).filter(([name]) => name === "set_click_through"),
    [["set_click_through", { enabled: false }]],
  );
  // The next turn goes no further than the card: no session, no relay.
  const before_turn = suite.relay.log.length;
  await overlay.voice_turn();
  await until(() => suite.relay.requests("/ping").length === 2, "the second /ping");
  assert.equal(await overlay.page.locator(".login-card").count(), 1);
  assert.deepEqual(
    suite.relay.log.slice(before_turn).map((request) => request.path),
    ["/ping"],
  );
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a realtime turn ends as a classic one does: turn-finished once, the overlay unpinned, back to rest", async () => {
  const cases = [
    {
      realtime: false,
      answer: () => suite.relay.script("/chat", { sse: [{ delta: "Es un botón." }] }),
      answered: () => suite.relay.requests("/chat").length === 1,
    },
    {
      realtime: true,
      answer: () =>
        suite.realtime.script("response", [
          [
            { type: "response.created", response: {} },
            { audio_ms: 100 },
            { type: "response.output_audio_transcript.done", transcript: "Es un botón." },
            { type: "response.done", response: { status: "completed", output: [] } },
          ],
        ]),
      // Posted once the answer has been said.
      answered: () => suite.relay.requests("/realtime/log").length === 1,
    },
  ];
  const ended = {};
  for (const { realtime, answer, answered } of cases) {
    const overlay = await open_overlay(suite, { settings: { realtimeVoice: realtime } });
    answer();
    const before_turn = (await overlay.calls()).length;
    await overlay.deliver("ptt-pressed");
    await drive(overlay.page, async () => (await overlay.state()) === "listening", "listening");
    await overlay.deliver("ptt-released");
    await drive(overlay.page, async () => answered() && (await overlay.state()) === "idle", "the answer");
    // Time for an end that comes late, as the tour waits for it.
    await overlay.page.clock.runFor(5000);
    const emitted = await overlay.calls_of("event|emit", before_turn);
    ended[realtime ? "realtime" : "classic"] = {
      finished: emitted.filter((call) => call.args.event === "turn-finished").length,
      unpinned: (await overlay.calls_of("unpin_overlay", before_turn)).length,
      state: await overlay.state(),
    };
    assert.deepEqual(overlay.errors, []);
    await overlay.close();
  }
  // One unpin as the key goes down, one as the turn ends.
  const classic_end = { finished: 1, unpinned: 2, state: "idle" };
  assert.deepEqual(ended, { classic: classic_end, realtime: classic_end });
});
