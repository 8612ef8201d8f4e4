// Speech of one request: each piece is sent to "/tts" as soon as it is cut,
// the requests run in parallel, and the pieces play strictly in the order
// they were enqueued.

import { clean_for_speech, drop_offer_phrases } from "./speech_text.js";

// Plays `audio` and resolves when it ends, fails, is paused or cannot start.
export function play_and_wait(audio) {
  return new Promise((resolve) => {
    const done = () => resolve();
    audio.addEventListener("ended", done, { once: true });
    audio.addEventListener("error", done, { once: true });
    audio.addEventListener("pause", done, { once: true });
    try {
      Promise.resolve(audio.play()).catch(done);
    } catch {
      done();
    }
  });
}

// deps: is_current(turn), is_muted(turn), relay_fetch, voice() -> {id, speed},
// create_object_url(blob), revoke_object_url(url), create_audio(url),
// set_current_audio(audio), state(), set_state(state), mark_first_audio(turn),
// karaoke_for_audio(audio, text, url), say_later(text), log(message, error).
export class SpeechQueue {
  constructor(turn, deps, collector = null) {
    this.turn = turn;
    this.deps = deps;
    this.collector = collector;
    this.playback = Promise.resolve();
    this.texts = [];
  }

  enqueue(text) {
    const deps = this.deps;
    const cleaned = clean_for_speech(drop_offer_phrases(text));
    if (!cleaned || !deps.is_current(this.turn) || deps.is_muted(this.turn)) return;
    if (this.collector) {
      if (!this.collector.handed) this.collector.parts.push(cleaned);
      else deps.say_later(cleaned);
      return;
    }
    this.texts.push(cleaned);
    const pending_url = deps
      .relay_fetch("/tts", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ text: cleaned, voiceId: deps.voice().id ?? null }),
      })
      .then(async (response) => deps.create_object_url(await response.blob()))
      .catch((error) => {
        deps.log("tts", error);
        return null;
      });
    this.playback = this.playback.then(() => this.#play(pending_url));
  }

  finished() {
    return this.playback;
  }

  async #play(pending_url) {
    const deps = this.deps;
    const url = await pending_url;
    if (url === null) {
      this.texts.shift();
      return;
    }
    if (!deps.is_current(this.turn)) {
      deps.revoke_object_url(url);
      this.texts.shift();
      return;
    }
    if (deps.state() === "processing") deps.set_state("speaking");
    deps.mark_first_audio(this.turn);
    const text = this.texts.shift();
    const audio = deps.create_audio(url);
    deps.set_current_audio(audio);
    deps.karaoke_for_audio(audio, text, url);
    audio.playbackRate = deps.voice().speed;
    await play_and_wait(audio);
    deps.revoke_object_url(url);
  }
}
