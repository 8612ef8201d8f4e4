// A stand-in for the realtime voice API, for the interface's tests and
// benchmarks: a WebSocket server on 127.0.0.1 that checks the path, the
// model and the two subprotocols of each connection, answers with the
// "realtime" subprotocol (browsers drop a handshake that selects none), logs
// what the client sends (audio appends as their size, RMS and zero crossings
// per second instead of the audio) and answers with scripted server events.
//
// In-process: `const fake = await start_fake_realtime()`; from another
// process: `node fake_realtime.mjs --port N`, then script it over HTTP on the
// same port: POST /__script {trigger, answers}, POST /__reset, GET /__log.
//
// Triggers and what they answer by default:
//   "commit"   (input_audio_buffer.commit) the heard transcript, or the error
//              input_audio_buffer_commit_empty when nothing was appended;
//   "response" (a response.create of the conversation) a short spoken answer;
//   "reading"  (a verbatim response.create) the text read aloud;
//   "cancel"   (response.cancel) the error response_cancel_not_active when no
//              response runs, else a cancelled response.done.
// An answer is a list of server events. In events, the strings "$script",
// "$text" and "$call_id" stand for the reading's id and text and the last
// function call id; {audio_ms: N} is one output_audio.delta of N ms of a
// 440 Hz sine at 24 kHz; {delay_ms: N} waits before the next event.

import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../ui/package.json"));
const { WebSocketServer } = require("ws");

export const FAKE_KEY = "clave-efimera-de-prueba";
export const FAKE_MODEL = "modelo-de-voz-de-prueba";
const RATE = 24000;

// Base64 of 16-bit little-endian PCM: a 440 Hz sine of `ms` milliseconds.
export function sine_pcm_base64(ms, { rate = RATE, frequency = 440, amplitude = 0.5 } = {}) {
  const samples = Math.round((ms / 1000) * rate);
  const buffer = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    buffer.writeInt16LE(Math.round(Math.sin((2 * Math.PI * frequency * i) / rate) * amplitude * 32767), i * 2);
  }
  return buffer.toString("base64");
}

// Size, RMS and zero crossings per second of base64 16-bit PCM at `rate`.
export function measure_pcm(base64, rate = RATE) {
  const bytes = Buffer.from(String(base64), "base64");
  const count = Math.floor(bytes.length / 2);
  let sum = 0;
  let crossings = 0;
  let previous = 0;
  for (let i = 0; i < count; i++) {
    const value = bytes.readInt16LE(i * 2) / 32768;
    sum += value * value;
    if (i > 0 && value < 0 !== previous < 0) crossings++;
    previous = value;
  }
  return {
    bytes: bytes.length,
    rms: count ? Math.sqrt(sum / count) : 0,
    crossings_per_s: count ? (crossings * rate) / count : 0,
  };
}

function spoken_answer(text, audio_ms = 200) {
  return [
    { type: "response.created", response: { id: "resp", metadata: null } },
    { type: "response.output_audio_transcript.delta", delta: text },
    { audio_ms },
    { type: "response.output_audio_transcript.done", transcript: text },
    { type: "response.done", response: { status: "completed", output: [{ type: "message" }], usage: { total_tokens: 10 } } },
  ];
}

export function reading_answer(audio_ms = 300) {
  return [
    { type: "response.created", response: { id: "lectura", metadata: { script: "$script" } } },
    { audio_ms },
    { type: "response.output_audio_transcript.done", transcript: "$text" },
    { type: "response.done", response: { status: "completed", output: [{ type: "message" }], usage: { total_tokens: 5 } } },
  ];
}

// A response that calls one of the page's tools.
export function tool_call(name, args, call_id = "llamada-1") {
  return [
    { type: "response.created", response: { id: "herramienta", metadata: null } },
    { type: "response.function_call_arguments.done", name, call_id, arguments: JSON.stringify(args) },
    {
      type: "response.done",
      response: { status: "completed", output: [{ type: "function_call", name, call_id }], usage: { total_tokens: 7 } },
    },
  ];
}

function substitute(value, context) {
  if (typeof value === "string") {
    if (value === "$script") return context.script;
    if (value === "$text") return context.text;
    if (value === "$call_id") return context.call_id;
    return value;
  }
  if (Array.isArray(value)) return value.map((item) => substitute(item, context));
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, substitute(item, context)]));
  }
  return value;
}

export async function start_fake_realtime({ port = 0, host = "127.0.0.1", key = FAKE_KEY, model = FAKE_MODEL } = {}) {
  const scripts = new Map(); // trigger -> list of answers; the last one stays
  const connections = [];
  const refused = [];
  let heard = "hola";

  const take = (trigger, fallback) => {
    const queue = scripts.get(trigger);
    if (!queue || queue.length === 0) return fallback();
    return queue.length > 1 ? queue.shift() : queue[0];
  };

  function check(request) {
    const url = new URL(request.url, "http://fake");
    const protocols = String(request.headers["sec-websocket-protocol"] ?? "")
      .split(",")
      .map((p) => p.trim())
      .filter(Boolean);
    const problems = [];
    if (url.pathname !== "/v1/realtime") problems.push(`path ${url.pathname}`);
    if (url.searchParams.get("model") !== model) problems.push(`model ${url.searchParams.get("model")}`);
    if (!protocols.includes("realtime")) problems.push("no realtime subprotocol");
    if (!protocols.includes("openai-insecure-api-key." + key)) problems.push("no key subprotocol");
    return { url, protocols, problems };
  }

  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const url = new URL(request.url, "http://fake");
      const reply = (value) => {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify(value));
      };
      try {
        const input = chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : {};
        if (url.pathname === "/__script") api.script(input.trigger, input.answers);
        else if (url.pathname === "/__heard") api.heard(input.text);
        else if (url.pathname === "/__reset") api.reset();
        else if (url.pathname === "/__log") return reply({ connections, refused });
        else {
          response.writeHead(404).end();
          return undefined;
        }
        return reply({});
      } catch (error) {
        response.writeHead(400).end(String(error));
        return undefined;
      }
    });
  });

  const wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has("realtime") ? "realtime" : false),
  });

  server.on("upgrade", (request, socket, head) => {
    const { url, protocols, problems } = check(request);
    if (problems.length > 0) {
      refused.push({ path: url.pathname, query: url.search, protocols, problems });
      socket.end("HTTP/1.1 401 Unauthorized\r\n\r\n");
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => serve(ws, { path: url.pathname, model, protocols }));
  });

  function serve(ws, info) {
    const connection = { ...info, opened_at: performance.now(), messages: [], closed: false };
    connections.push(connection);
    const state = { appended: 0, active: false, call_id: null, sending: Promise.resolve() };

    const send_events = (events, context) => {
      state.sending = state.sending.then(async () => {
        for (const raw of events) {
          if (raw.delay_ms) {
            await new Promise((resolve) => setTimeout(resolve, raw.delay_ms));
            continue;
          }
          if (ws.readyState !== ws.OPEN) return;
          if (raw.audio_ms !== undefined) {
            ws.send(JSON.stringify({ type: "response.output_audio.delta", delta: sine_pcm_base64(raw.audio_ms) }));
            continue;
          }
          if (typeof raw === "string") {
            ws.send(raw); // a malformed message, as scripted
            continue;
          }
          const event = substitute(raw, { ...context, call_id: state.call_id });
          if (event.type === "response.created") state.active = true;
          if (event.type === "response.function_call_arguments.done") state.call_id = event.call_id;
          if (event.type === "response.done") state.active = false;
          ws.send(JSON.stringify(event));
        }
      });
    };

    ws.on("message", (data) => {
      let message;
      try {
        message = JSON.parse(data.toString("utf8"));
      } catch {
        connection.messages.push({ type: "(no es JSON)", text: data.toString("utf8"), at: performance.now() });
        return;
      }
      const entry = { ...message, at: performance.now() };
      if (message.type === "input_audio_buffer.append") {
        delete entry.audio;
        Object.assign(entry, measure_pcm(message.audio));
        state.appended += entry.bytes;
      }
      connection.messages.push(entry);
      switch (message.type) {
        case "input_audio_buffer.clear":
          state.appended = 0;
          break;
        case "input_audio_buffer.commit": {
          const had_audio = state.appended > 0;
          state.appended = 0;
          send_events(
            take("commit", () =>
              had_audio
                ? [{ type: "conversation.item.input_audio_transcription.completed", transcript: heard }]
                : [{ type: "error", error: { code: "input_audio_buffer_commit_empty", message: "buffer vacío" } }],
            ),
            {},
          );
          break;
        }
        case "response.create": {
          const script = message.response?.metadata?.script;
          if (script !== undefined) {
            const text = message.response?.input?.[0]?.content?.[0]?.text ?? "";
            send_events(take("reading", () => reading_answer()), { script, text });
          } else {
            send_events(take("response", () => spoken_answer("Hola, ¿en qué te ayudo?")), {});
          }
          break;
        }
        case "response.cancel":
          send_events(
            take("cancel", () =>
              state.active
                ? [{ type: "response.done", response: { status: "cancelled", output: [] } }]
                : [{ type: "error", error: { code: "response_cancel_not_active", message: "no hay respuesta" } }],
            ),
            {},
          );
          break;
        default:
          break;
      }
    });
    ws.on("close", () => {
      connection.closed = true;
    });
  }

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();

  const api = {
    url: `ws://${host}:${address.port}`,
    port: address.port,
    key,
    model,
    connections,
    refused,
    // Answers for a trigger, used in order; the last one repeats.
    script(trigger, answers) {
      scripts.set(trigger, answers.map((events) => [...events]));
    },
    heard(text) {
      heard = text;
    },
    // Every client message of every connection, in order.
    messages: () => connections.flatMap((connection) => connection.messages),
    reset() {
      scripts.clear();
      connections.length = 0;
      refused.length = 0;
      heard = "hola";
    },
    close() {
      for (const client of wss.clients) client.terminate();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return api;
}

export { spoken_answer };

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const index = process.argv.indexOf("--port");
  const port = Number(index >= 0 ? process.argv[index + 1] : (process.env.FAKE_REALTIME_PORT ?? 0));
  const fake = await start_fake_realtime({ port });
  process.stdout.write(`listening ${fake.url}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
