import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { start_fake_relay } from "../../../tests/fakes/relay/fake_relay.mjs";
import { PHRASES } from "../../src/overlay/voice/phrases.js";
import { memory_storage, start_page, until } from "./support/page_harness.mjs";

let relay;
before(async () => {
  relay = await start_fake_relay();
});
after(() => relay.close());
beforeEach(() => relay.reset());

const finished = (page) => page.bridge.emitted.some((event) => event.name === "turn-finished");

// Runs the virtual clock forward in small steps until `condition` holds, for
// turns that mix HTTP round trips with page timers.
async function drive(page, condition, what) {
  const give_up = Date.now() + 8000;
  while (!condition()) {
    if (Date.now() > give_up) throw new Error(`timed out waiting for ${what}`);
    await page.clock.advance(100);
  }
}

describe("push-to-talk", () => {
  test("the press makes its core calls in order and starts listening", async () => {
    const page = await start_page({ relay });
    const before_press = page.bridge.calls.length;
    await page.bridge.fire("ptt-pressed");
    await until(() => relay.requests("/ping").length === 1, "/ping");
    assert.deepEqual(
      page.bridge.calls.slice(before_press).map(({ name, args }) => [name, args]),
      [
        ["unpin_overlay", {}],
        ["set_cancel_shortcut", { enabled: false }],
        ["start_recording", {}],
        ["capture_screens", {}],
      ],
    );
    assert.equal(page.overlay.o.state, "listening");
    assert.deepEqual(page.view.states.at(-1), ["listening", "te escucho…"]);
    assert.deepEqual(page.chimes, ["listen"]);
    const ping = relay.requests("/ping")[0];
    assert.equal(ping.method, "HEAD");
    assert.equal(ping.headers.authorization, undefined);
  });

  test("a whole voice turn: transcription, streamed answer spoken as one piece, logs and metrics", async () => {
    relay.script("/transcribe", { json: { text: "abrime el informe" } });
    relay.script("/chat", { sse: [{ delta: "Listo." }, { delta: " Te lo abro ya." }], chunk_size: 7 });
    const page = await start_page({ relay, settings: { voiceId: "voz-1", voiceSpeed: 1.5 } });
    await page.bridge.fire("ptt-pressed");
    await page.bridge.fire("ptt-released");
    await until(() => finished(page), "turn-finished");

    const [transcribe] = relay.requests("/transcribe");
    assert.deepEqual(
      transcribe.parts.map(({ name, filename, type }) => ({ name, filename, type })),
      [{ name: "audio", filename: "voz.wav", type: "audio/wav" }],
    );
    assert.equal(transcribe.headers.authorization, "Bearer token-1");
    assert.equal(transcribe.headers["x-app-version"], "0.9.32");
    assert.equal(transcribe.headers["x-app-platform"], "windows");

    const [chat] = relay.requests("/chat");
    assert.deepEqual(Object.keys(chat.body), [
      "transcript",
      "images",
      "history",
      "openScene",
      "area",
      "marked",
      "viaRealtime",
      "activeApp",
    ]);
    assert.equal(chat.body.transcript, "abrime el informe");

    assert.deepEqual(
      relay.requests("/tts").map((request) => request.body),
      [{ text: "Listo. Te lo abro ya.", voiceId: "voz-1" }],
    );
    assert.equal(page.audio.made.length, 1);
    assert.equal(page.audio.made[0].playbackRate, 1.5);
    assert.equal(page.overlay.o.state, "idle");

    const log = JSON.parse(page.store.getItem("historial-chat"));
    assert.deepEqual(
      log.map(({ role, text, voice }) => [role, text, voice]),
      [
        ["user", "abrime el informe", true],
        ["assistant", "Listo. Te lo abro ya.", true],
      ],
    );
    const writes = page.bridge.calls.filter((call) => call.name === "chatlog_write");
    assert.equal(writes.at(-1).args.text, page.store.getItem("historial-chat"));
    assert.deepEqual(JSON.parse(page.store.getItem("conversacion")).items, [
      { role: "user", text: "abrime el informe" },
      { role: "assistant", text: "Listo. Te lo abro ya." },
    ]);
    await until(() => relay.requests("/metrics").length === 1, "/metrics");
    const metrics = relay.requests("/metrics")[0].body;
    assert.deepEqual(Object.keys(metrics), [
      "totalMs",
      "listenMs",
      "captureMs",
      "thinkMs",
      "voiceMs",
      "withScreen",
      "realtime",
    ]);
    assert.equal(metrics.withScreen, false);
    assert.equal(metrics.realtime, false);
  });

  test("recording failures", async () => {
    const cases = [
      { name: "nothing recorded ends silently", stop: "sin-audio", bubble: null, phrase: null },
      {
        name: "an unusable microphone is spoken",
        stop: "sin-microfono",
        bubble: PHRASES.sin_microfono,
        phrase: "sin_microfono",
      },
      { name: "another failure is the generic phrase", stop: "El hilo de grabación falló", bubble: PHRASES.error_generico, phrase: "error_generico" },
    ];
    for (const row of cases) {
      relay.reset();
      const page = await start_page({ relay, answers: { stop_recording: new Error(row.stop) } });
      await page.bridge.fire("ptt-pressed");
      await page.bridge.fire("ptt-released");
      await until(() => finished(page), `turn-finished (${row.name})`);
      if (row.phrase) await until(() => relay.requests("/phrase").length > 0, "/phrase");
      await until(() => page.overlay.o.state === "idle", "idle");
      assert.equal(page.view.bubbles.filter(Boolean).at(-1) ?? null, row.bubble, row.name);
      assert.deepEqual(
        relay.requests("/phrase").map((request) => request.body.id),
        row.phrase ? [row.phrase] : [],
        row.name,
      );
      assert.equal(relay.requests("/transcribe").length, 0, row.name);
    }
  });

  test("a failing start of the recording gives the microphone message", async () => {
    const page = await start_page({ relay, answers: { start_recording: new Error("sin dispositivo") } });
    await page.bridge.fire("ptt-pressed");
    assert.equal(page.view.bubbles.at(-1) ?? page.view.bubble, PHRASES.sin_microfono);
    assert.equal(page.overlay.o.recording, false);
  });

  test("a release without a press, or a second press while recording, does nothing", async () => {
    const page = await start_page({ relay });
    const calls = page.bridge.calls.length;
    await page.bridge.fire("ptt-released");
    assert.equal(page.bridge.calls.length, calls);
    await page.bridge.fire("ptt-pressed");
    const after_press = page.bridge.calls.length;
    const turn = page.overlay.o.turn_counter;
    await page.bridge.fire("ptt-pressed");
    assert.equal(page.bridge.calls.length, after_press);
    assert.equal(page.overlay.o.turn_counter, turn);
  });

  test("without a session a voice turn ends at release and shows the login card", async () => {
    const page = await start_page({ relay, signed_in: false });
    await page.bridge.fire("ptt-pressed");
    await page.bridge.fire("ptt-released");
    await until(() => page.view.login !== null, "login card");
    assert.equal(page.view.login.text, "¡Hola! Para empezar, entrá con tu cuenta de Google. Es una sola vez.");
    assert.equal(relay.requests("/transcribe").length, 0);
  });
});

describe("watchdog", () => {
  const cases = [
    ["listening", 120000],
    ["processing", 150000],
    ["speaking", 150000],
    ["pointing", 150000],
  ];
  for (const [state, limit] of cases) {
    test(`${state} returns to rest after exactly ${limit} ms, keeping the visual card`, async () => {
      let closed = 0;
      const page = await start_page({ relay, later: { visual: { ...(await inert_visual()), close: () => closed++ } } });
      page.overlay.set_state(state, "x");
      const turn = page.overlay.o.turn_counter;
      await page.clock.advance(limit - 1);
      assert.equal(page.overlay.o.state, state);
      await page.clock.advance(1);
      assert.equal(page.overlay.o.state, "idle");
      assert.equal(page.overlay.o.turn_counter, turn + 1);
      assert.equal(closed, 0);
      assert.ok(page.logs.some(([level, text, logged]) => level === "warn" && text === "quedó trabado en" && logged === state));
    });
  }

  test("a waiting confirmation is idle and arms no watchdog", async () => {
    const page = await start_page({ relay });
    page.overlay.set_state("processing");
    const speech = { enqueue() {} };
    const answer = page.overlay.conversation.confirm_with_user(page.overlay.o.turn_counter, "¿Lo borro?", speech);
    assert.equal(page.overlay.o.state, "idle");
    await page.clock.advance(200000);
    assert.equal(page.view.confirm.question, "¿Lo borro?");
    page.view.confirm.on_answer(true);
    assert.equal(await answer, true);
    assert.deepEqual(page.view.states.at(-1), ["pointing", "haciendo…"]);
  });
});

async function inert_visual() {
  const { quiet_features } = await import("./support/quiet_features.mjs");
  return quiet_features().visual;
}

describe("typed questions", () => {
  test("speech text rules reach /tts: offers dropped, links and folders named", async () => {
    relay.script("/chat", {
      sse: [
        { delta: "Lo guardé en C:\\Users\\ana\\Informes, y el original está en https://example.com/informe_final." },
        { delta: " Si querés, después te lo mando por mail." },
      ],
    });
    const page = await start_page({ relay });
    await page.overlay.run_typed_request("guardame el informe");
    await until(() => finished(page), "turn-finished");
    assert.deepEqual(
      relay.requests("/tts").map((request) => request.body.text),
      ["Lo guardé en esa carpeta, y el original está en el link"],
    );
  });

  test("a muted question speaks nothing", async () => {
    relay.script("/chat", { sse: [{ delta: "Esta respuesta es larga y tiene varias frases. Sigue acá." }] });
    const page = await start_page({ relay });
    await page.overlay.run_typed_request("hola", { muted: true });
    await until(() => finished(page), "turn-finished");
    assert.equal(relay.requests("/tts").length, 0);
    assert.equal(JSON.parse(page.store.getItem("historial-chat")).length, 2);
  });

  test("without a session it shows the login card and starts no turn", async () => {
    const page = await start_page({ relay, signed_in: false });
    const turn = page.overlay.o.turn_counter;
    await page.overlay.run_typed_request("hola");
    assert.ok(page.view.login);
    assert.equal(page.overlay.o.turn_counter, turn);
    assert.equal(relay.requests("/chat").length, 0);
  });

  test("relay failures are spoken with the matching phrase", async () => {
    const cases = [
      { answer: { status: 500, text: "boom" }, bubble: PHRASES.error_generico, phrase: "error_generico" },
      {
        answer: { status: 429, json: { error: "Llegaste al límite de hoy.", phrase: "limite" } },
        bubble: "Llegaste al límite de hoy.",
        phrase: "limite",
      },
      { answer: { sse: [{ delta: "Hola" }, { error: "se cortó" }] }, bubble: PHRASES.error_generico, phrase: "error_generico" },
    ];
    for (const row of cases) {
      relay.reset();
      relay.script("/chat", row.answer);
      const page = await start_page({ relay });
      await page.overlay.run_typed_request("hola");
      await until(() => relay.requests("/phrase").length === 1, "/phrase");
      await until(() => page.overlay.o.state === "idle" && page.audio.made.length === 1, "spoken error");
      assert.equal(page.view.bubbles.filter(Boolean).at(-1), row.bubble);
      assert.equal(relay.requests("/phrase")[0].body.id, row.phrase);
      assert.equal(page.store.getItem("historial-chat"), null, "a failed step logs nothing");
      await page.clock.advance(3999);
      assert.equal(page.view.bubble, row.bubble);
      await page.clock.advance(1);
      assert.equal(page.view.bubble, null);
    }
  });

  test("a 401 clears the session, shows the login card and keeps the failing turn silent", async () => {
    relay.unauthorized(["/chat"]);
    const page = await start_page({ relay });
    await page.overlay.run_typed_request("hola");
    assert.equal(page.store.getItem("sesion"), null);
    assert.equal(page.store.getItem("usuario"), null);
    assert.equal(page.view.login.text, "Tu sesión se cerró. Entrá de nuevo con tu cuenta de Google.");
    assert.equal(page.overlay.o.state, "idle");
    assert.equal(relay.requests("/phrase").length, 0);
    assert.equal(page.audio.made.length, 0);
  });

  test("a new question cancels the answer in progress", async () => {
    relay.script("/chat", [
      { sse: [{ delta: "Primera respuesta bastante larga para cortar. Y sigue." }], delay_ms: 150 },
      { sse: [{ delta: "Segunda." }] },
    ]);
    const page = await start_page({ relay });
    const first = page.overlay.run_typed_request("uno");
    await until(() => relay.requests("/chat").length === 1, "first /chat");
    await page.overlay.run_typed_request("dos");
    await first;
    await until(() => finished(page), "turn-finished");
    assert.deepEqual(
      relay.requests("/tts").map((request) => request.body.text),
      ["Segunda."],
    );
    const log = JSON.parse(page.store.getItem("historial-chat"));
    assert.deepEqual(
      log.map((entry) => entry.text),
      ["dos", "Segunda."],
    );
  });
});

describe("request loop", () => {
  // Answers carrying "[ACT:kind:argument]" tags become actions.
  function acting_parts(run_log) {
    return {
      actions: {
        parse_actions: (answer) =>
          [...answer.matchAll(/\[ACT:([A-Z]+):([^\]]*)\]/g)].map((m) => ({ kind: m[1], arg: m[2] })),
        run_actions: async (actions) => {
          run_log.push(actions.map((action) => action.kind).join(","));
          return actions.map((action) => `hice ${action.kind}`).join("\n\n");
        },
        is_screen_action: (action) => action.kind !== "FILE",
      },
    };
  }

  test("three clicks at the same spot end the request with the guard text", async () => {
    relay.script("/chat", [
      { sse: [{ delta: "Hago clic. [ACT:CLICK:10,20:botón]" }] },
      { sse: [{ delta: "[ACT:DCLICK:10,20:botón] [ACT:CLICK:30,40:otro]" }] },
      { sse: [{ delta: "[ACT:CLICK:10,20:botón]" }] },
      { sse: [{ delta: "[ACT:CLICK:10,20:botón]" }] },
    ]);
    const runs = [];
    const page = await start_page({ relay, later: acting_parts(runs) });
    const request = page.overlay.run_typed_request("apretá el botón");
    await drive(page, () => finished(page), "turn-finished");
    await request;
    assert.equal(relay.requests("/chat").length, 4);
    assert.deepEqual(runs, ["CLICK", "DCLICK,CLICK", "CLICK"]);
    assert.ok(page.view.bubbles.includes("No puedo hacer clic ahí: esa ventana no me deja, por ejemplo porque tiene permisos de administrador. Hacelo vos y seguimos."));
    assert.deepEqual(
      relay.requests("/tts").map((r) => r.body.text),
      [
        "Hago clic.",
        "No puedo hacer clic ahí: esa ventana no me deja, por ejemplo porque tiene permisos de administrador. Hacelo vos y seguimos.",
      ],
    );
    const second = relay.requests("/chat")[1].body.transcript;
    assert.equal(second, "(resultado de tus acciones)\nhice CLICK");
  });

  test("after 12 steps the request stops with the limit text, unspoken", async () => {
    relay.script("/chat", { sse: [{ delta: "[ACT:FILE:a]" }] });
    const runs = [];
    const captures = [{ data: "AAAA", width: 10, height: 10, label: "pantalla" }];
    const page = await start_page({ relay, later: acting_parts(runs), answers: { capture_screens: captures } });
    const request = page.overlay.run_typed_request("ordená todo");
    await drive(page, () => finished(page), "turn-finished");
    await request;
    assert.equal(relay.requests("/chat").length, 12);
    assert.equal(runs.length, 12);
    assert.ok(page.view.bubbles.includes("Llegué al límite de pasos para un solo pedido. Decime si sigo."));
    assert.equal(relay.requests("/tts").length, 0);
    const images = relay.requests("/chat").map((r) => r.body.images.length);
    assert.deepEqual(images, [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "file actions need no fresh captures");
  });
});

describe("chat log through turns", () => {
  test("the log stays capped at 500 and the file gets the same text", async () => {
    const old = Array.from({ length: 499 }, (_, i) => ({ role: "user", text: `viejo ${i}`, at: 1000 + i }));
    const storage = memory_storage({ sesion: "t", "historial-chat": JSON.stringify(old) });
    relay.script("/chat", { sse: [{ delta: "Respuesta." }] });
    const page = await start_page({ relay, storage });
    await page.overlay.run_typed_request("nuevo");
    await until(() => finished(page), "turn-finished");
    const log = JSON.parse(storage.getItem("historial-chat"));
    assert.equal(log.length, 500);
    assert.equal(log[0].text, "viejo 1");
    assert.deepEqual(log.slice(-2).map((entry) => entry.text), ["nuevo", "Respuesta."]);
    const writes = page.bridge.calls.filter((call) => call.name === "chatlog_write");
    assert.equal(writes.at(-1).args.text, storage.getItem("historial-chat"));
  });
});

describe("click-through", () => {
  test("the overlay takes clicks only over an interactive part, and says so once per change", async () => {
    const page = await start_page({ relay, signed_in: false });
    page.overlay.show_login_card();
    page.view.login_rect = { left: 100, top: 100, right: 300, bottom: 200 };
    const moves = [
      [[50, 50], null],
      [[100, 100], false],
      [[200, 150], null],
      [[300, 200], null],
      [[301, 200], true],
      [[400, 400], null],
    ];
    for (const [[x, y], expected] of moves) {
      const before_move = page.bridge.calls.length;
      page.bridge.fire("cursor-moved", { x, y, mx: 0, my: 0, down: false });
      const sent = page.bridge.calls.slice(before_move).filter((call) => call.name === "set_click_through");
      assert.deepEqual(
        sent.map((call) => call.args.enabled),
        expected === null ? [] : [expected],
        `cursor at ${x},${y}`,
      );
    }
  });

  test("the top zone takes the mouse only for a drag that started outside it", async () => {
    const page = await start_page({ relay });
    const steps = [
      [{ x: 960, y: 30, down: true }, []],
      [{ x: 960, y: 30, down: false }, []],
      [{ x: 400, y: 500, down: true }, []],
      [{ x: 960, y: 30, down: true }, [false]],
      [{ x: 960, y: 30, down: false }, [true]],
    ];
    for (const [cursor, expected] of steps) {
      const before_move = page.bridge.calls.length;
      page.bridge.fire("cursor-moved", { ...cursor, mx: 0, my: 0 });
      const sent = page.bridge.calls.slice(before_move).filter((call) => call.name === "set_click_through");
      assert.deepEqual(sent.map((call) => call.args.enabled), expected, JSON.stringify(cursor));
    }
  });
});

describe("the buddy", () => {
  test("is placed at once the first time, then springs to the cursor and settles exactly", async () => {
    const page = await start_page({ relay });
    page.bridge.fire("cursor-moved", { x: 100, y: 100, mx: 0, my: 0, down: false });
    assert.deepEqual(page.view.buddy, { x: 118, y: 114 });
    page.bridge.fire("cursor-moved", { x: 400, y: 300, mx: 0, my: 0, down: false });
    await page.clock.run_frames(1);
    assert.ok(page.view.buddy.x > 118 && page.view.buddy.x < 418);
    await page.clock.run_frames(200);
    assert.deepEqual(page.view.buddy, { x: 418, y: 314 });
  });

  test("hideBuddy: hidden without a word at start, with a goodbye later", async () => {
    const page = await start_page({ relay, settings: { hideBuddy: true } });
    assert.equal(page.view.hide_idle, true);
    assert.ok(!page.view.bubbles.includes("¡Nos vemos pronto!"));
    page.overlay.apply_look_settings({ hideBuddy: false }, false);
    assert.equal(page.view.hide_idle, false);
    page.overlay.apply_look_settings({ hideBuddy: true, cursorColor: "#ff0000" }, false);
    assert.equal(page.view.bubble, "¡Nos vemos pronto!");
    assert.equal(page.view.hide_idle, false);
    await page.clock.advance(1400);
    assert.equal(page.view.bubble, null);
    assert.equal(page.view.hide_idle, true);
    assert.equal(page.view.brand, "#ff0000");
    assert.ok(page.bridge.calls.some((call) => call.name === "set_tray_color" && call.args.color === "#ff0000"));
  });
});

describe("page start", () => {
  test("signed in: chat sync and phrase prefetch after 4000 ms, no onboarding", async () => {
    const page = await start_page({ relay });
    await page.clock.advance(3999);
    assert.equal(relay.requests("/chat/history").length, 0);
    await page.clock.advance(1);
    await until(() => relay.requests("/phrase").length === 3 && relay.requests("/chat/history").length === 1, "start requests");
    assert.deepEqual(relay.requests("/chat/history")[0].body, { since: 0 });
    assert.deepEqual(
      relay.requests("/phrase").map((request) => request.body.id).sort(),
      ["error_generico", "sin_internet", "sin_microfono"],
    );
    assert.ok(!page.bridge.names().includes("open_onboarding"));
  });

  test("signed out: the onboarding opens after 1200 ms and nothing is prefetched", async () => {
    const page = await start_page({ relay, signed_in: false });
    await page.clock.advance(1199);
    assert.ok(!page.bridge.names().includes("open_onboarding"));
    await page.clock.advance(1);
    assert.ok(page.bridge.names().includes("open_onboarding"));
    await page.clock.advance(5000);
    assert.equal(relay.requests("/phrase").length, 0);
    assert.equal(relay.requests("/chat/history").length, 0);
  });

  test("the login card signs in and greets by first name", async () => {
    const page = await start_page({ relay, signed_in: false });
    page.overlay.show_login_card();
    await page.view.login.on_click();
    assert.equal(page.view.login, null);
    assert.equal(page.store.getItem("sesion"), "token-de-prueba");
    assert.deepEqual(JSON.parse(page.store.getItem("usuario")).name, "Ana Prueba");
    assert.ok(page.bridge.calls.some((call) => call.name === "google_sign_in" && call.args.clientId === "cliente-de-prueba"));
    assert.ok(page.view.bubbles.includes("¡Listo, Ana! Ya estamos conectados. Cuando quieras, mantené apretado tu atajo y hablame."));
    assert.equal(relay.requests("/phrase").at(-1).body.id, "bienvenida");
  });

  test("a failed sign-in keeps the card with the retry text", async () => {
    relay.script("/auth/google", { status: 200, json: { error: "Cuenta no habilitada" } });
    const page = await start_page({ relay, signed_in: false });
    page.overlay.show_login_card();
    await page.view.login.on_click();
    assert.deepEqual(
      { text: page.view.login.text, enabled: page.view.login.enabled, visible: page.view.login.visible },
      { text: "No se pudo iniciar sesión. Probá de nuevo.", enabled: true, visible: true },
    );
    assert.equal(page.store.getItem("sesion"), null);
  });
});
