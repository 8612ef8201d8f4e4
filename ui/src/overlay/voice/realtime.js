// The client of the realtime voice: the microphone streamed over a WebSocket
// while push-to-talk is held, the model's own voice played back to back on
// one audio clock, its transcripts, the tools it calls on the page and the
// verbatim readings of their answers.

import { KaraokeTimer } from "./karaoke.js";

export const SOCKET_REUSE_MS = 480000;
export const PUMP_MS = 80;
const SAMPLE_RATE = 24000;
const SCHEDULE_AHEAD_S = 0.03;
const DONE_GRACE_MS = 150;
const KARAOKE_KEEP = 4;
const KARAOKE_TAIL_S = 0.4;
const KEY_PROTOCOL_PREFIX = "openai-insecure-api-key.";
const IGNORED_ERRORS = new Set(["response_cancel_not_active", "input_audio_buffer_commit_empty"]);
const CONNECT_FAILED = "no pude conectar la voz en tiempo real";
const LATE_ANSWER = "(la persona ya hizo otra pregunta: no digas esto)";
const OPEN = 1;

export const READER_INSTRUCTION =
  "Sos un lector de voz en español rioplatense, cálido y natural. Leé en voz alta EXACTAMENTE el texto que te pasan, palabra por palabra. No saludes, no agregues nada antes ni después, no resumas, no cambies datos, no opines ni respondas preguntas del texto.";

// 16-bit little-endian PCM in base64 as samples in [-1, 1); an odd last byte
// is dropped. Answers null for text that is not base64.
export function pcm16_samples(base64) {
  let binary;
  try {
    binary = atob(base64);
  } catch {
    return null;
  }
  const count = Math.floor(binary.length / 2);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    const value = binary.charCodeAt(2 * i) | (binary.charCodeAt(2 * i + 1) << 8);
    samples[i] = (value >= 0x8000 ? value - 0x10000 : value) / 32768;
  }
  return samples;
}

function failure_text(error) {
  return typeof error === "string" ? error : String(error?.message ?? error);
}

// deps: base_url (the realtime API's origin), WebSocket (constructor),
// open_session({voiceId, speed}) -> {key, model} (throws "realtime/session "
// + status), take_chunk() -> base64 text ("" when nothing new), clock {now,
// set_timeout, clear_timeout}, create_audio_context() -> an AudioContext at
// 24000 Hz, page_now() (the page's clock for latency), log {error}.
export class RealtimeVoice {
  constructor(deps) {
    this.deps = deps;
    this.hooks = {
      onSpeaking() {},
      onSaid() {},
      onHeard() {},
      onTool: async () => "",
      onAnswerAudio() {},
      onDone() {},
      onError() {},
    };
    this.socket = null;
    this.opening = null;
    this.attempt = 0;
    this.openedAt = 0;
    this.pending = [];
    this.pump = null;
    this.pumping = null;
    this.audio = null;
    this.sources = new Set();
    this.playUntil = 0;
    this.responding = false;
    this.doneTimer = null;
    this.generation = 0;
    this.muted = false;
    this.karaokes = [];
    this.current = null;
    this.rate = 0;
    this.spoken = "";
    this.script = "";
    this.scripts = new Map();
    this.scriptCount = 0;
    this.queue = [];
    this.usage = [];
    this.responseFirstAudio = null;
    this.voiceId = null;
    this.speed = 1.25;
  }

  get speaking() {
    return this.responding || this.playUntil > 0 || this.doneTimer !== null;
  }

  send(message) {
    if (this.socket?.readyState === OPEN) this.socket.send(JSON.stringify(message));
  }

  // ---- connection ----

  connect() {
    const { clock } = this.deps;
    if (this.socket?.readyState === OPEN && clock.now() - this.openedAt < SOCKET_REUSE_MS) {
      return Promise.resolve(this.socket);
    }
    if (this.opening) return this.opening;
    const attempt = ++this.attempt;
    const opening = this.#open(attempt);
    this.opening = opening;
    const forget = () => {
      if (this.opening === opening) this.opening = null;
    };
    opening.then(forget, forget);
    return opening;
  }

  async #open(attempt) {
    const { key, model } = await this.deps.open_session({ voiceId: this.voiceId, speed: this.speed });
    const url = `${this.deps.base_url}/v1/realtime?model=${encodeURIComponent(model)}`;
    const socket = await new Promise((resolve, reject) => {
      let made;
      try {
        made = new this.deps.WebSocket(url, ["realtime", KEY_PROTOCOL_PREFIX + key]);
      } catch {
        reject(new Error(CONNECT_FAILED));
        return;
      }
      made.onopen = () => resolve(made);
      made.onerror = () => reject(new Error(CONNECT_FAILED));
      made.onclose = () => reject(new Error(CONNECT_FAILED));
    });
    socket.onerror = null;
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onclose = () => {
      if (this.socket === socket) this.socket = null;
    };
    // A reset while this attempt ran: its socket belongs to the old voice.
    if (attempt !== this.attempt) {
      socket.close();
      throw new Error(CONNECT_FAILED);
    }
    this.socket?.close();
    this.socket = socket;
    this.openedAt = this.deps.clock.now();
    const waiting = this.pending;
    this.pending = [];
    for (const audio of waiting) this.send({ type: "input_audio_buffer.append", audio });
    return socket;
  }

  // ---- listening ----

  #keep_chunk(chunk) {
    if (!chunk) return;
    if (this.socket?.readyState === OPEN) this.send({ type: "input_audio_buffer.append", audio: chunk });
    else this.pending.push(chunk);
  }

  async #take_chunk() {
    try {
      return (await this.deps.take_chunk()) || "";
    } catch {
      return "";
    }
  }

  #stop_pump() {
    if (this.pump !== null) this.deps.clock.clear_timeout(this.pump);
    this.pump = null;
  }

  startListening() {
    this.generation++;
    this.muted = false;
    this.interrupt();
    this.pending = [];
    this.send({ type: "input_audio_buffer.clear" });
    this.connect().catch((error) => this.hooks.onError(failure_text(error)));
    this.#stop_pump();
    const tick = () => {
      this.pump = this.deps.clock.set_timeout(tick, PUMP_MS);
      const previous = this.pumping ?? Promise.resolve();
      // Chunks reach the socket in the order they were taken.
      this.pumping = previous.then(async () => this.#keep_chunk(await this.#take_chunk()));
    };
    this.pump = this.deps.clock.set_timeout(tick, PUMP_MS);
  }

  async finishListening({ note = null, mustLook = false } = {}) {
    this.#stop_pump();
    await this.pumping;
    this.pumping = null;
    this.#keep_chunk(await this.#take_chunk());
    await this.connect();
    this.send({ type: "input_audio_buffer.commit" });
    if (note) {
      this.send({
        type: "conversation.item.create",
        item: { type: "message", role: "user", content: [{ type: "input_text", text: note }] },
      });
    }
    this.send(
      mustLook
        ? { type: "response.create", response: { tool_choice: { type: "function", name: "mirar_pantalla" } } }
        : { type: "response.create" },
    );
    this.spoken = "";
  }

  discard() {
    this.#stop_pump();
    this.pending = [];
    this.send({ type: "input_audio_buffer.clear" });
  }

  // ---- incoming events ----

  #receive(data) {
    let event;
    try {
      event = JSON.parse(typeof data === "string" ? data : String(data));
    } catch {
      return;
    }
    if (!event || typeof event !== "object") return;
    try {
      this.#handle(event);
    } catch (error) {
      this.deps.log.error("tiempo real", error);
    }
  }

  #handle(event) {
    switch (event.type) {
      case "response.created": {
        this.responding = true;
        const id = event.response?.metadata?.script;
        this.script = (id !== undefined && this.scripts.get(id)) || "";
        if (id !== undefined) this.scripts.delete(id);
        this.spoken = "";
        this.responseFirstAudio = null;
        this.current = new KaraokeTimer(this.rate || 7 * this.speed);
        if (this.script) this.current.setText(this.script);
        this.karaokes.push(this.current);
        if (this.karaokes.length > KARAOKE_KEEP) this.karaokes.shift();
        break;
      }
      case "response.output_audio.delta":
        if (this.muted) return;
        if (this.responseFirstAudio === null) this.responseFirstAudio = this.deps.page_now();
        if (this.sources.size === 0 && this.playUntil === 0) this.hooks.onSpeaking();
        this.#play(String(event.delta ?? ""));
        break;
      case "response.output_audio_transcript.delta":
        if (this.muted) return;
        this.spoken += String(event.delta ?? "");
        if (!this.script) this.current?.setText(this.spoken);
        break;
      case "response.output_audio_transcript.done": {
        const transcript = String(event.transcript ?? "");
        if (!this.script) this.current?.setText(transcript);
        this.hooks.onSaid(transcript);
        break;
      }
      case "conversation.item.input_audio_transcription.completed":
        this.hooks.onHeard(String(event.transcript ?? ""));
        break;
      case "response.function_call_arguments.done":
        if (this.muted) return;
        this.#run_tool(event);
        break;
      case "response.done":
        this.#response_done(event.response ?? {});
        break;
      case "error": {
        const code = event.error?.code ?? "";
        if (IGNORED_ERRORS.has(code)) return;
        this.deps.log.error("tiempo real", event.error);
        this.hooks.onError(`${code} ${event.error?.message ?? "error en la voz en tiempo real"}`);
        break;
      }
      default:
        break;
    }
  }

  async #run_tool(event) {
    let args = {};
    try {
      const parsed = JSON.parse(event.arguments);
      args = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    } catch {
      args = {};
    }
    const generation = this.generation;
    let result;
    try {
      result = String(await this.hooks.onTool(event.name, args));
    } catch (error) {
      result = "no pude: " + failure_text(error);
    }
    const output = (text) =>
      this.send({
        type: "conversation.item.create",
        item: { type: "function_call_output", call_id: event.call_id, output: text },
      });
    if (generation !== this.generation) {
      output(LATE_ANSWER);
      return;
    }
    output(result);
    this.readVerbatim(result);
    this.spoken = "";
  }

  #response_done(response) {
    this.responding = false;
    if (this.current) {
      this.current.finish();
      this.rate = this.current.measuredRate() ?? this.rate;
      this.current = null;
    }
    if (response.usage) this.usage.push(response.usage);
    if (response.status === "failed") {
      const error = response.status_details?.error ?? {};
      this.hooks.onError(`${error.code ?? "failed"} ${error.message ?? "la respuesta falló"}`);
      return;
    }
    if ((response.output ?? []).some((item) => item?.type === "function_call")) return;
    if (this.responseFirstAudio !== null) this.hooks.onAnswerAudio(this.responseFirstAudio);
    const remaining = this.audio ? Math.max(0, (this.playUntil - this.audio.currentTime) * 1000) : 0;
    if (this.doneTimer !== null) this.deps.clock.clear_timeout(this.doneTimer);
    this.doneTimer = this.deps.clock.set_timeout(() => {
      this.doneTimer = null;
      this.playUntil = 0;
      if (this.queue.length > 0 && !this.muted) {
        this.readVerbatim(this.queue.shift());
      } else {
        this.karaokes = [];
        this.hooks.onDone();
      }
    }, remaining + DONE_GRACE_MS);
  }

  // ---- playback ----

  #play(delta) {
    const samples = pcm16_samples(delta);
    if (!samples || samples.length === 0) return;
    this.audio ??= this.deps.create_audio_context();
    const audio = this.audio;
    const buffer = audio.createBuffer(1, samples.length, SAMPLE_RATE);
    buffer.getChannelData(0).set(samples);
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    const start = Math.max(audio.currentTime + SCHEDULE_AHEAD_S, this.playUntil);
    source.start(start);
    this.current?.addAudio(samples, SAMPLE_RATE, start);
    this.playUntil = start + buffer.duration;
    this.sources.add(source);
    source.onended = () => this.sources.delete(source);
  }

  // ---- speaking ----

  say(text) {
    if (!String(text ?? "").trim() || this.muted) return;
    if (this.speaking) this.queue.push(text);
    else this.readVerbatim(text);
  }

  readVerbatim(text) {
    this.responding = true;
    const id = String(++this.scriptCount);
    this.scripts.set(id, text);
    this.send({
      type: "response.create",
      response: {
        conversation: "none",
        metadata: { script: id },
        tool_choice: "none",
        instructions: READER_INSTRUCTION,
        input: [{ type: "message", role: "user", content: [{ type: "input_text", text }] }],
      },
    });
  }

  cancel() {
    this.generation++;
    this.muted = true;
    this.interrupt();
  }

  interrupt() {
    if (this.responding) this.send({ type: "response.cancel" });
    this.responding = false;
    for (const source of this.sources) {
      try {
        source.stop();
      } catch {
        // Already stopped.
      }
    }
    this.sources.clear();
    this.playUntil = 0;
    this.queue = [];
    this.karaokes = [];
    this.current = null;
    if (this.doneTimer !== null) this.deps.clock.clear_timeout(this.doneTimer);
    this.doneTimer = null;
  }

  // The voice or its speed changed: the next turn opens a new session.
  reset() {
    this.rate = 0;
    this.attempt++;
    this.opening = null;
    this.socket?.close();
    this.socket = null;
  }

  takeUsage() {
    const usage = this.usage;
    this.usage = [];
    return usage;
  }

  now() {
    return this.audio ? this.audio.currentTime : 0;
  }

  karaokeAt(time) {
    for (let i = this.karaokes.length - 1; i >= 0; i--) {
      const span = this.karaokes[i].span;
      if (span && span.start <= time) return time < span.end + KARAOKE_TAIL_S ? this.karaokes[i] : null;
    }
    return null;
  }
}
