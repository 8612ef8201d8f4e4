// Karaoke subtitles at the bottom of the overlay: the words of the sentence
// being spoken, the current word highlighted. Thin over the document; the
// timing lives in karaoke.js.

import { KaraokeTimer, subtitle_line } from "./karaoke.js";

// deps: document, enabled() (the `subtitles` setting), frames {request},
// fetch, decode_audio(array_buffer) -> AudioBuffer, log(message, error).
export function create_subtitles(deps) {
  let element = null;
  let line_start = -1;
  let line_count = 0;
  let current = -1;

  function hide_subtitles() {
    element?.classList.remove("on");
    line_start = -1;
    line_count = 0;
    current = -1;
  }

  function ensure_element() {
    if (element) return element;
    element = deps.document.getElementById("subtitles");
    if (!element) {
      element = deps.document.createElement("div");
      element.id = "subtitles";
      deps.document.body.appendChild(element);
    }
    return element;
  }

  function word_span(word) {
    const span = deps.document.createElement("span");
    span.className = "w";
    span.textContent = word;
    return span;
  }

  function show_subtitle_words(words, index) {
    if (!deps.enabled() || words.length === 0) {
      hide_subtitles();
      return;
    }
    const box = ensure_element();
    const line = subtitle_line(words, Math.max(0, index));
    if (line.start !== line_start) {
      box.replaceChildren();
      line.words.forEach((word, i) => {
        if (i > 0) box.append(" ");
        box.append(word_span(word));
      });
      line_start = line.start;
      line_count = line.words.length;
      current = -1;
    } else if (line.words.length > line_count) {
      for (const word of line.words.slice(line_count)) {
        box.append(" ", word_span(word));
      }
      line_count = line.words.length;
      current = -1;
    }
    const now = index - line.start;
    if (now !== current) {
      current = now;
      [...box.querySelectorAll("span.w")].forEach((span, i) => {
        span.classList.toggle("now", i === now);
        span.classList.toggle("said", i < now);
      });
    }
    box.classList.add("on");
  }

  function show_karaoke(timer, time) {
    const index = timer ? timer.wordAt(time) : -1;
    if (!timer || index < 0) {
      hide_subtitles();
      return;
    }
    show_subtitle_words(timer.words, index);
  }

  function karaoke_for_audio(audio, text, url) {
    const timer = new KaraokeTimer();
    timer.setText(text);
    let decoded = false;
    Promise.resolve()
      .then(() => deps.fetch(url))
      .then((response) => response.arrayBuffer())
      .then((bytes) => deps.decode_audio(bytes))
      .then((buffer) => {
        timer.addAudio(buffer.getChannelData(0), buffer.sampleRate, 0);
        timer.finish();
        decoded = true;
      })
      .catch((error) => deps.log("karaoke", error));
    audio.addEventListener(
      "playing",
      () => {
        const frame = () => {
          if (audio.ended) {
            hide_subtitles();
            return;
          }
          if (audio.paused) return;
          if (decoded) show_karaoke(timer, audio.currentTime);
          deps.frames.request(frame);
        };
        deps.frames.request(frame);
      },
      { once: true },
    );
  }

  return { show_subtitle_words, show_karaoke, hide_subtitles, karaoke_for_audio };
}
