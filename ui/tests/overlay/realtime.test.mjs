// The realtime voice over real sockets to the fake API and the fake relay,
// on an injected clock: session reuse, the voice change, chunks kept until
// the socket opens, ignored errors, barge-in, muted and late tool answers,
// and the screen tool run through the whole conversation loop.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { WebSocket } from "ws";

import { start_fake_relay } from "../../../tests/fakes/relay/fake_relay.mjs";
import { FAKE_KEY, FAKE_MODEL, start_fake_realtime, tool_call } from "../../../tests/fakes/realtime/fake_realtime.mjs";
import { READER_INSTRUCTION, RealtimeVoice } from "../../src/overlay/voice/realtime.js";
import { create_realtime_turn } from "../../src/overlay/voice/realtime_turn.js";
import { fake_clock } from "./support/fake_clock.mjs";
import { start_page, until } from "./support/page_harness.mjs";

let relay;
let api;
before(async () => {
  relay = await start_fake_relay();
  api = await start_fake_realtime();
});
after(async () => {
  await api.close();
  await relay.close();
});
beforeEach(() => {
  relay.reset();
  api.reset();
});

// An audio context that plays nothing: its clock is set by the test.
function fake_audio_context() {
  const context = {
    currentTime: 0,
    destination: {},
    started: [],
    stopped: 0,
    createBuffer: (channels, length, rate) => {
      const data = new Float32Array(length);
      return { duration: length / rate, getChannelData: () => data };
    },
    createBufferSource() {
      const source = {
        connect() {},
        start: (at) => context.started.push(at),
        stop: () => {
          context.stopped++;
        },
      };
      return source;
    },
  };
  return context;
}

function make_voice({ chunks = [], clock = fake_clock(0) } = {}) {
  const audio = fake_audio_context();
  const queue = [...chunks];
  const errors = [];
  const voice = new RealtimeVoice({
    base_url: api.url,
    WebSocket,
    async open_session(body) {
      const response = await fetch(relay.url + "/realtime/session", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`realtime/session ${response.status}`);
      return response.json();
    },
    take_chunk: async () => queue.shift() ?? "",
    clock,
    create_audio_context: () => audio,
    page_now: () => clock.now(),
    log: { error: () => {} },
  });
  voice.hooks.onError = (text) => errors.push(text);
  return { voice, clock, audio, errors, queue };
}

const client_types = () => api.messages().map((message) => message.type);

describe("the connection", () => {
  test("a socket younger than 480000 ms is reused; an older one is replaced", async () => {
    const { voice, clock } = make_voice();
    const first = await voice.connect();
    await clock.advance(479999);
    assert.equal(await voice.connect(), first);
    assert.equal(relay.requests("/realtime/session").length, 1);
    await clock.advance(2);
    const second = await voice.connect();
    assert.notEqual(second, first);
    assert.equal(relay.requests("/realtime/session").length, 2);
    await until(() => api.connections[0].closed, "the old socket closed");
    assert.deepEqual(api.connections[0].protocols, ["realtime", "openai-insecure-api-key." + FAKE_KEY]);
    assert.equal(second.protocol, "realtime");
    assert.equal(api.connections[0].model, FAKE_MODEL);
    voice.reset();
  });

  test("a voice change closes the socket; the next session carries the new voice and speed", async () => {
    const { voice } = make_voice();
    voice.voiceId = "voz1";
    await voice.connect();
    voice.reset();
    voice.voiceId = "voz2";
    voice.speed = 1.5;
    await until(() => api.connections[0].closed, "the socket closed");
    await voice.connect();
    assert.deepEqual(
      relay.requests("/realtime/session").map((request) => request.body),
      [
        { voiceId: "voz1", speed: 1.25 },
        { voiceId: "voz2", speed: 1.5 },
      ],
    );
    voice.reset();
  });

  test("a session or connection failure reaches onError", async () => {
    relay.script("/realtime/session", { status: 503, json: {} });
    const { voice, errors } = make_voice();
    voice.startListening();
    await until(() => errors.length === 1, "the session error");
    assert.deepEqual(errors, ["realtime/session 503"]);
    relay.script("/realtime/session", { json: { key: "otra", model: FAKE_MODEL } });
    await assert.rejects(voice.connect(), { message: "no pude conectar la voz en tiempo real" });
    voice.discard();
  });
});

describe("listening", () => {
  test("chunks taken before the socket opens are sent on open, in order; then commit and response", async () => {
    relay.script("/realtime/session", { json: { key: FAKE_KEY, model: FAKE_MODEL }, delay_ms: 300 });
    const pcm = (n) => Buffer.alloc(480 * n).toString("base64");
    const { voice, clock } = make_voice({ chunks: [pcm(1), "", pcm(2), pcm(3), pcm(4)] });
    voice.startListening();
    for (let i = 0; i < 4; i++) await clock.advance(80);
    assert.equal(voice.pending.length, 3);
    await voice.finishListening({ note: "una nota", mustLook: true });
    await until(() => client_types().includes("response.create"), "response.create");
    const sent = api.messages().map(({ type, bytes, item, response }) => ({ type, bytes, item, response }));
    assert.deepEqual(sent.slice(0, 5), [
      { type: "input_audio_buffer.append", bytes: 480, item: undefined, response: undefined },
      { type: "input_audio_buffer.append", bytes: 960, item: undefined, response: undefined },
      { type: "input_audio_buffer.append", bytes: 1440, item: undefined, response: undefined },
      { type: "input_audio_buffer.append", bytes: 1920, item: undefined, response: undefined },
      { type: "input_audio_buffer.commit", bytes: undefined, item: undefined, response: undefined },
    ]);
    assert.deepEqual(sent[5].item, {
      type: "message",
      role: "user",
      content: [{ type: "input_text", text: "una nota" }],
    });
    assert.deepEqual(sent[6].response, { tool_choice: { type: "function", name: "mirar_pantalla" } });
    voice.reset();
  });

  test("committing nothing and cancelling nothing stay silent", async () => {
    api.script("response", [[], [{ type: "error", error: { code: "rate_limited", message: "despacio" } }]]);
    const { voice, errors } = make_voice();
    voice.startListening();
    await voice.finishListening({});
    voice.send({ type: "response.cancel" });
    await until(() => api.messages().length >= 3, "the messages");
    // The fake answers the commit with commit_empty and the cancel with
    // cancel_not_active; another error does reach onError.
    voice.send({ type: "response.create" });
    await until(() => errors.length > 0, "the other error");
    assert.deepEqual(errors, ["rate_limited despacio"]);
    voice.reset();
  });

  test("malformed messages and bad audio are skipped without closing the socket", async () => {
    api.script("response", [
      [
        "no es JSON",
        { type: "response.created", response: {} },
        { type: "response.output_audio.delta", delta: "%%%no-es-base64%%%" },
        { type: "response.output_audio.delta", delta: "AA==" },
        { audio_ms: 100 },
        { type: "response.done", response: { status: "completed", output: [] } },
      ],
    ]);
    const { voice, audio } = make_voice();
    let done = 0;
    voice.hooks.onDone = () => done++;
    const socket = await voice.connect();
    voice.send({ type: "response.create" });
    await until(() => voice.doneTimer !== null, "the response's end");
    assert.equal(audio.started.length, 1, "only the good delta plays");
    assert.equal(socket.readyState, WebSocket.OPEN);
    voice.reset();
  });
});

describe("speaking", () => {
  test("deltas play back to back; a press while speaking cancels and stops the audio", async () => {
    api.script("response", [
      [{ type: "response.created", response: {} }, { audio_ms: 100 }, { audio_ms: 100 }, { audio_ms: 100 }],
    ]);
    const { voice, audio } = make_voice();
    let speaking = 0;
    voice.hooks.onSpeaking = () => speaking++;
    await voice.connect();
    audio.currentTime = 5;
    voice.send({ type: "response.create" });
    await until(() => audio.started.length === 3, "three deltas");
    assert.deepEqual(
      audio.started.map((t) => Math.round(t * 1000) / 1000),
      [5.03, 5.13, 5.23],
    );
    assert.equal(speaking, 1);
    assert.equal(voice.speaking, true);
    voice.startListening();
    assert.equal(audio.stopped, 3);
    assert.equal(voice.playUntil, 0);
    await until(() => client_types().includes("response.cancel"), "response.cancel");
    voice.reset();
  });

  test("the end of an answer waits for its audio and then reads what was queued", async () => {
    const { voice, clock, audio } = make_voice();
    const done = [];
    voice.hooks.onDone = () => done.push(true);
    await voice.connect();
    voice.send({ type: "response.create" });
    await until(() => voice.doneTimer !== null, "response.done");
    voice.say("y otra cosa");
    assert.deepEqual(voice.queue, ["y otra cosa"]);
    const ends = voice.playUntil - audio.currentTime;
    await clock.advance(Math.round(ends * 1000) + 149);
    assert.equal(voice.doneTimer !== null, true, "still waiting 150 ms after the audio");
    await clock.advance(1);
    await until(() => api.messages().some((m) => m.response?.metadata), "the queued reading");
    const reading = api.messages().find((m) => m.response?.metadata).response;
    assert.deepEqual(reading, {
      conversation: "none",
      metadata: { script: "1" },
      tool_choice: "none",
      instructions: READER_INSTRUCTION,
      input: [{ type: "message", role: "user", content: [{ type: "input_text", text: "y otra cosa" }] }],
    });
    assert.deepEqual(done, []);
    voice.reset();
  });
});

describe("tools", () => {
  test("a muted tool call is not run; a late answer is replaced", async () => {
    const { voice } = make_voice();
    const ran = [];
    let release;
    voice.hooks.onTool = (name) => {
      ran.push(name);
      return new Promise((resolve) => {
        release = resolve;
      });
    };
    api.script("response", [tool_call("reloj", { accion: "consultar" }), tool_call("mirar_pantalla", {}, "llamada-2")]);
    await voice.connect();
    voice.cancel();
    voice.send({ type: "response.create" });
    // The call's response.done comes after it on the socket.
    await until(() => voice.usage.length === 1, "the muted response's end");
    assert.deepEqual(ran, [], "muted: not run");

    voice.startListening();
    voice.send({ type: "response.create" });
    await until(() => ran.length === 1, "the tool runs");
    voice.startListening(); // the person asked again meanwhile
    release("Son las 8");
    await until(() => api.messages().some((m) => m.item?.type === "function_call_output"), "the output");
    const output = api.messages().find((m) => m.item?.type === "function_call_output").item;
    assert.deepEqual(output, {
      type: "function_call_output",
      call_id: "llamada-2",
      output: "(la persona ya hizo otra pregunta: no digas esto)",
    });
    // A reading would have been sent right after the output.
    voice.send({ type: "input_audio_buffer.clear" });
    await until(() => client_types().at(-1) === "input_audio_buffer.clear", "the marker");
    assert.ok(!api.messages().some((m) => m.response?.metadata), "not read aloud");
    voice.reset();
  });

  test("a failing tool answers no pude; bad arguments are an empty object", async () => {
    const { voice } = make_voice();
    const given = [];
    voice.hooks.onTool = async (name, args) => {
      given.push(args);
      throw new Error("se rompió");
    };
    api.script("response", [
      [
        { type: "response.created", response: {} },
        { type: "response.function_call_arguments.done", name: "reloj", call_id: "c", arguments: "{roto" },
      ],
    ]);
    await voice.connect();
    voice.send({ type: "response.create" });
    await until(() => api.messages().some((m) => m.response?.metadata), "the reading");
    assert.deepEqual(given, [{}]);
    const reading = api.messages().find((m) => m.response?.metadata).response;
    assert.equal(reading.input[0].content[0].text, "no pude: se rompió");
    voice.reset();
  });
});

test("mirar_pantalla runs the screen conversation and has its spoken part read verbatim", async () => {
  relay.script("/chat", { sse: [{ delta: "Mirá, el botón está arriba a la derecha. [POINT:1,1:ahí]" }] });
  api.heard("¿dónde está el botón?");
  api.script("response", [tool_call("mirar_pantalla", { pedido: "buscar el botón" })]);
  let voice;
  const page = await start_page({
    relay,
    settings: { realtimeVoice: true },
    answers: { take_recording_chunk: Buffer.alloc(960).toString("base64"), start_recording: null },
    features: (ctx) => {
      voice = new RealtimeVoice({
        base_url: api.url,
        WebSocket,
        open_session: async (body) => (await ctx.relay.plain_post("/realtime/session", body)).json(),
        take_chunk: () => ctx.invoke("take_recording_chunk"),
        clock: ctx.clock,
        create_audio_context: fake_audio_context,
        page_now: () => ctx.clock.now(),
        log: { error: () => {} },
      });
      return {
        realtime: create_realtime_turn({
          voice,
          overlay: ctx.overlay,
          conversation: ctx.overlay.conversation,
          relay: ctx.relay,
          invoke: ctx.invoke,
          clock: ctx.clock,
          frames: ctx.frames,
          subtitles: { show_karaoke() {}, hide_subtitles() {} },
          latency: ctx.latency,
          chat_log: ctx.chat_log,
          later: ctx.later,
          clock_answer: () => "",
          log: ctx.log,
        }),
      };
    },
  });
  assert.equal(page.overlay.realtime_active(), true);
  await page.bridge.fire("ptt-pressed");
  await page.clock.advance(400);
  await page.bridge.fire("ptt-released");
  await until(() => relay.requests("/chat").length === 1, "/chat", 5000);
  // The heard text comes before the tool call on the socket: the tool waits
  // for nothing.
  await until(() => api.messages().some((m) => m.item?.type === "function_call_output"), "the output");
  const chat = relay.requests("/chat")[0].body;
  assert.equal(chat.viaRealtime, true);
  assert.equal(chat.transcript, "¿dónde está el botón?\n(contexto de la charla: buscar el botón)");
  assert.equal(relay.requests("/realtime/turn").length, 1);
  const output = api.messages().find((m) => m.item?.type === "function_call_output");
  assert.equal(output.item.output, "Mirá, el botón está arriba a la derecha.");
  await until(() => api.messages().some((m) => m.response?.metadata), "the verbatim reading");
  const reading = api.messages().find((m) => m.response?.metadata).response;
  assert.equal(reading.input[0].content[0].text, "Mirá, el botón está arriba a la derecha.");
  assert.equal(relay.requests("/tts").length, 0, "the realtime voice speaks, not /tts");
  const types = client_types();
  assert.ok(types.indexOf("input_audio_buffer.commit") < types.indexOf("response.create"));
  assert.ok(types.filter((type) => type === "input_audio_buffer.append").length >= 4);
  page.overlay.reset_turn();
  voice.reset();
});
