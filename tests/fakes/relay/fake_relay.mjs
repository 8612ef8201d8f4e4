// A stand-in for the relay, for the interface's tests and benchmarks: HTTP on
// 127.0.0.1 with CORS, an answer per path that tests script, server-sent
// events for "/chat", WAV audio for "/tts" and "/phrase", multipart for
// "/transcribe", the voice list for "/voices" with samples it serves itself,
// any other bytes scripted as {bytes (base64), type}, switches for 401 and
// {error, phrase} answers, a log of every request, and
// for "/auth/google" an exchange mode: scripted with
// {exchange: {token_url, client_id}}, it posts the sign-in record to that
// token endpoint as Google's code exchange and answers {token, user}, or
// {error} when the exchange is refused.
//
// In-process: `const relay = await start_fake_relay()`; from another process:
// `node fake_relay.mjs --port N` (or FAKE_RELAY_PORT), then script it through
// POST /__script {path, answers}, POST /__reset, GET /__log.

import http from "node:http";
import { close_server, listen, run_when_main } from "../fake_server.mjs";

import { FAKE_KEY, FAKE_MODEL } from "../realtime/fake_realtime.mjs";

const CORS_HEADERS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, HEAD, OPTIONS",
  "access-control-allow-headers": "authorization, content-type, x-app-version, x-app-platform",
  "access-control-max-age": "600",
  // The program's pages come from their own origin: a loopback relay is a
  // private network to them.
  "access-control-allow-private-network": "true",
};

// A mono 16-bit PCM WAV of a sine tone; the page plays whatever bytes come.
export function make_wav({ seconds = 0.25, rate = 16000, frequency = 440 } = {}) {
  const samples = Math.round(seconds * rate);
  const buffer = Buffer.alloc(44 + samples * 2);
  buffer.write("RIFF", 0, "ascii");
  buffer.writeUInt32LE(36 + samples * 2, 4);
  buffer.write("WAVEfmt ", 8, "ascii");
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(1, 20);
  buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(rate, 24);
  buffer.writeUInt32LE(rate * 2, 28);
  buffer.writeUInt16LE(2, 32);
  buffer.writeUInt16LE(16, 34);
  buffer.write("data", 36, "ascii");
  buffer.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    const value = Math.round(Math.sin((2 * Math.PI * frequency * i) / rate) * 12000);
    buffer.writeInt16LE(value, 44 + i * 2);
  }
  return buffer;
}

// Splits a multipart body into its parts: {name, filename, type, size, text,
// bytes}.
export function parse_multipart(body, content_type) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(content_type ?? "");
  if (!match) return [];
  const boundary = Buffer.from("--" + (match[1] ?? match[2]).trim());
  const parts = [];
  let start = body.indexOf(boundary);
  while (start >= 0) {
    const next = body.indexOf(boundary, start + boundary.length);
    if (next < 0) break;
    const chunk = body.subarray(start + boundary.length + 2, next - 2);
    const split = chunk.indexOf("\r\n\r\n");
    if (split >= 0) {
      const head = chunk.subarray(0, split).toString("utf8");
      const content = chunk.subarray(split + 4);
      parts.push({
        name: /name="([^"]*)"/i.exec(head)?.[1] ?? null,
        filename: /filename="([^"]*)"/i.exec(head)?.[1] ?? null,
        type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]?.trim() ?? null,
        size: content.length,
        text: content.subarray(0, 64).toString("latin1"),
        bytes: Buffer.from(content),
      });
    }
    start = next;
  }
  return parts;
}

export function sse_text(events) {
  return events.map((event) => (typeof event === "string" ? event : "data: " + JSON.stringify(event)) + "\n\n").join("");
}

const DEFAULT_USER = { name: "Ana Prueba", email: "ana@example.com", picture: "" };

// The relay's voices; each names its sample, which the relay itself serves
// (a WAV tone under "/samples/").
export const FAKE_VOICES = [
  { id: "sol", name: "Sol", description: "cálida", gender: "female" },
  { id: "tomas", name: "Tomás", description: "grave", gender: "male" },
];

function default_answer(path) {
  // The update feed has nothing newer than the running version.
  if (path.startsWith("/update/")) return { status: 204, text: "" };
  if (path.startsWith("/samples/")) return { wav: { seconds: 0.6 } };
  switch (path) {
    case "/chat":
      return { sse: [{ delta: "Listo." }] };
    case "/tts":
    case "/phrase":
      return { wav: {} };
    case "/transcribe":
      return { json: { text: "hola" } };
    case "/chat/history":
      return { json: { entries: [] } };
    case "/auth/google":
      return { json: { token: "token-de-prueba", user: DEFAULT_USER } };
    case "/me":
      return { json: { onboarded: true } };
    case "/dictate":
      return { echo_text: true };
    case "/realtime/session":
      return { json: { key: FAKE_KEY, model: FAKE_MODEL } };
    case "/voices":
      return { voices: true };
    default:
      return { json: {} };
  }
}

// What the relay does with a sign-in record: Google's authorization-code
// exchange with PKCE; the session token it answers is ours, not Google's.
async function exchange_code({ token_url, client_id }, body) {
  let record = {};
  try {
    record = JSON.parse(body.toString("utf8"));
  } catch {
    return { status: 400, json: { error: "El pedido no es JSON" } };
  }
  const form = new URLSearchParams({
    grant_type: "authorization_code",
    code: String(record.code ?? ""),
    code_verifier: String(record.verifier ?? ""),
    redirect_uri: String(record.redirectUri ?? ""),
    client_id,
  });
  try {
    const answer = await fetch(token_url, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: form,
    });
    if (!answer.ok) return { status: 401, json: { error: "Google no aceptó el código" } };
    const tokens = await answer.json();
    return { status: 200, json: { token: "sesion-" + tokens.access_token, user: DEFAULT_USER } };
  } catch (error) {
    return { status: 502, json: { error: "No pude hablar con Google: " + error.message } };
  }
}

export async function start_fake_relay({ port = 0, host = "127.0.0.1" } = {}) {
  const scripts = new Map(); // path -> list of answers; the last one stays
  const log = [];
  let unauthorized = null; // null, or a set of paths ("*" for all)

  const take_answer = (path) => {
    const queue = scripts.get(path);
    if (!queue || queue.length === 0) return default_answer(path);
    return queue.length > 1 ? queue.shift() : queue[0];
  };

  async function answer(request, response, path, body) {
    const headers = { ...CORS_HEADERS };
    if (unauthorized && (unauthorized.has("*") || unauthorized.has(path))) {
      response.writeHead(401, { ...headers, "content-type": "application/json" });
      response.end(JSON.stringify({ error: "Tu sesión se cerró.", phrase: "sesion_vencida" }));
      return;
    }
    const scripted = take_answer(path);
    if (scripted.delay_ms) await new Promise((resolve) => setTimeout(resolve, scripted.delay_ms));
    // In-process tests may hold an answer until the page has reached a state.
    if (scripted.until) await scripted.until;
    const status = scripted.status ?? 200;
    if (scripted.sse) {
      response.writeHead(status, { ...headers, "content-type": "text/event-stream", "cache-control": "no-cache" });
      const text = sse_text(scripted.sse);
      const size = scripted.chunk_size ?? text.length;
      for (let i = 0; i < text.length; i += size) {
        response.write(text.slice(i, i + size));
        if (scripted.chunk_delay_ms) await new Promise((resolve) => setTimeout(resolve, scripted.chunk_delay_ms));
      }
      response.end();
      return;
    }
    if (scripted.wav) {
      const wav = make_wav(scripted.wav);
      response.writeHead(status, { ...headers, "content-type": "audio/wav", "content-length": wav.length });
      response.end(request.method === "HEAD" ? undefined : wav);
      return;
    }
    if (scripted.bytes) {
      const bytes = Buffer.from(scripted.bytes, "base64");
      response.writeHead(status, { ...headers, "content-type": scripted.type, "content-length": bytes.length });
      response.end(bytes);
      return;
    }
    if (scripted.voices) {
      const origin = `http://${request.headers.host}`;
      const voices = FAKE_VOICES.map((voice) => ({ ...voice, previewUrl: `${origin}/samples/${voice.id}.wav` }));
      response.writeHead(status, { ...headers, "content-type": "application/json" });
      response.end(JSON.stringify({ voices, defaultVoiceId: FAKE_VOICES[0].id }));
      return;
    }
    if (scripted.exchange) {
      const { status: exchanged, json } = await exchange_code(scripted.exchange, body);
      response.writeHead(exchanged, { ...headers, "content-type": "application/json" });
      response.end(JSON.stringify(json));
      return;
    }
    if (scripted.echo_text) {
      let text = "";
      try {
        text = JSON.parse(body.toString("utf8")).text ?? "";
      } catch {
        text = "";
      }
      response.writeHead(status, { ...headers, "content-type": "application/json" });
      response.end(JSON.stringify({ text }));
      return;
    }
    if (scripted.text !== undefined) {
      response.writeHead(status, { ...headers, "content-type": "text/plain; charset=utf-8" });
      response.end(scripted.text);
      return;
    }
    response.writeHead(status, { ...headers, "content-type": "application/json" });
    response.end(JSON.stringify(scripted.json ?? {}));
  }

  function record(request, path, body) {
    const content_type = request.headers["content-type"] ?? "";
    const entry = {
      method: request.method,
      path,
      headers: { ...request.headers },
      body: null,
      parts: null,
      received_at: performance.now(),
    };
    if (content_type.startsWith("multipart/form-data")) entry.parts = parse_multipart(body, content_type);
    else if (body.length > 0) {
      const text = body.toString("utf8");
      try {
        entry.body = JSON.parse(text);
      } catch {
        entry.body = text;
      }
    }
    log.push(entry);
  }

  function control(path, body, response) {
    const reply = (value) => {
      response.writeHead(200, { ...CORS_HEADERS, "content-type": "application/json" });
      response.end(JSON.stringify(value));
    };
    const input = body.length ? JSON.parse(body.toString("utf8")) : {};
    if (path === "/__script") api.script(input.path, input.answers);
    else if (path === "/__reset") api.reset();
    else if (path === "/__unauthorized") api.unauthorized(input.paths ?? null);
    return reply(path === "/__log" ? log : {});
  }

  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      const path = new URL(request.url, "http://relay").pathname;
      if (request.method === "OPTIONS") {
        response.writeHead(204, CORS_HEADERS);
        response.end();
        return;
      }
      if (path.startsWith("/__")) {
        try {
          control(path, body, response);
        } catch (error) {
          response.writeHead(400, CORS_HEADERS);
          response.end(String(error));
        }
        return;
      }
      record(request, path, body);
      answer(request, response, path, body).catch((error) => {
        response.destroy(error);
      });
    });
  });

  const bound = await listen(server, port, host);

  const api = {
    url: `http://${host}:${bound}`,
    port: bound,
    log,
    // Answers for a path, used in order; the last one repeats.
    script(path, answers) {
      scripts.set(path, Array.isArray(answers) ? [...answers] : [answers]);
    },
    // 401 with {error, phrase} for these paths ("*" for all), or off (null).
    unauthorized(paths) {
      unauthorized = paths ? new Set(paths) : null;
    },
    requests(path) {
      return log.filter((entry) => entry.path === path);
    },
    reset() {
      scripts.clear();
      log.length = 0;
      unauthorized = null;
    },
    close() {
      return close_server(server);
    },
  };
  return api;
}

await run_when_main(import.meta.url, start_fake_relay, process.env.FAKE_RELAY_PORT ?? 0);
