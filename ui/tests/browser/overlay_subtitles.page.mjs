// The karaoke subtitles as chromium lays them out: the overlay's own module
// and style loaded into an empty page, driven with word indexes, timers and
// a stand-in audio element.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launch_browser, serve } from "./support.mjs";

const sources = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src");
let server;
let browser;
before(async () => {
  server = await serve(sources);
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A page holding the subtitles (window.subs), their setting (window.on) and
// the frames they asked for (window.run_frames runs them).
async function open_page() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  // An empty page of the sources' origin, with the overlay's style.
  await page.route(`${server.base}/blank.html`, (route) =>
    route.fulfill({ contentType: "text/html", body: '<!doctype html><link rel="stylesheet" href="/overlay/overlay.css">' }),
  );
  await page.goto(`${server.base}/blank.html`);
  await page.addScriptTag({
    type: "module",
    content: `
      import { create_subtitles } from "${server.base}/overlay/voice/subtitles.js";
      import { KaraokeTimer } from "${server.base}/overlay/voice/karaoke.js";
      window.on = true;
      window.frames_asked = [];
      window.run_frames = () => { const now = window.frames_asked; window.frames_asked = []; now.forEach((f) => f()); };
      window.KaraokeTimer = KaraokeTimer;
      window.subs = create_subtitles({
        document,
        enabled: () => window.on,
        frames: { request: (f) => window.frames_asked.push(f) },
        fetch: async () => ({ arrayBuffer: async () => new ArrayBuffer(8) }),
        // One second of tone: every word gets its share of voiced time.
        decode_audio: async () => ({ sampleRate: 1000, getChannelData: () => new Float32Array(1000).fill(0.5) }),
        log: () => {},
      });
    `,
  });
  await page.waitForFunction(() => window.subs);
  return page;
}

// What #subtitles shows: its words with their classes, and whether it is on.
const shown = (page) =>
  page.evaluate(() => {
    const box = document.getElementById("subtitles");
    if (!box) return null;
    const words = [...box.querySelectorAll("span.w")].map((span) => {
      const mark = span.classList.contains("now") ? "*" : span.classList.contains("said") ? "-" : "";
      return mark + span.textContent;
    });
    return { words: words.join(" "), on: box.classList.contains("on") };
  });

test("the line of the spoken word, its earlier words said, the rest waiting", async () => {
  const page = await open_page();
  const words = ["Hola,", "¿cómo", "andás?", "Todo", "bien", "por", "acá."];
  const steps = [
    // [index, what shows]
    [0, "*Hola, ¿cómo andás?"],
    [1, "-Hola, *¿cómo andás?"],
    [2, "-Hola, -¿cómo *andás?"],
    [3, "*Todo bien por acá."],
    [6, "-Todo -bien -por *acá."],
  ];
  for (const [index, expected] of steps) {
    await page.evaluate(([w, i]) => window.subs.show_subtitle_words(w, i), [words, index]);
    assert.deepEqual(await shown(page), { words: expected, on: true }, `word ${index}`);
  }
  const look = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById("subtitles"));
    return { position: style.position, bottom: style.bottom, pointer: style.pointerEvents, size: style.fontSize };
  });
  assert.deepEqual(look, { position: "fixed", bottom: "64px", pointer: "none", size: "20px" });
  await page.close();
});

test("a growing line appends only its new words; the setting off or no words hide it", async () => {
  const page = await open_page();
  const kept = await page.evaluate(() => {
    window.subs.show_subtitle_words(["Ya", "te"], 0);
    const first = document.querySelector("#subtitles span.w");
    window.subs.show_subtitle_words(["Ya", "te", "lo", "abro"], 2);
    return document.querySelector("#subtitles span.w") === first;
  });
  assert.equal(kept, true, "the words already shown stay the same elements");
  assert.deepEqual(await shown(page), { words: "-Ya -te *lo abro", on: true });
  const cases = [
    ["the setting off", () => ((window.on = false), window.subs.show_subtitle_words(["Hola"], 0))],
    ["no words", () => ((window.on = true), window.subs.show_subtitle_words([], 0))],
    ["no timer", () => ((window.on = true), window.subs.show_karaoke(null, 0))],
    ["a timer before its first word", () => window.subs.show_karaoke(new window.KaraokeTimer(), 0)],
  ];
  for (const [what, hide] of cases) {
    await page.evaluate(() => ((window.on = true), window.subs.show_subtitle_words(["Hola", "che"], 1)));
    assert.equal((await shown(page)).on, true);
    await page.evaluate(hide);
    assert.equal((await shown(page)).on, false, what);
  }
  await page.close();
});

test("an answer's audio: the words follow its playing time and a pause keeps the line", async () => {
  const page = await open_page();
  await page.evaluate(() => {
    const audio = new EventTarget();
    Object.assign(audio, { currentTime: 0, paused: false, ended: false });
    window.audio = audio;
    window.subs.karaoke_for_audio(audio, "uno dos tres cuatro", "blob:x");
  });
  const at = async (time, change = {}) => {
    await page.evaluate(
      ([t, c]) => {
        Object.assign(window.audio, { currentTime: t, ...c });
        window.run_frames();
      },
      [time, change],
    );
    return shown(page);
  };
  // Frames start when the audio plays; words show once it is decoded.
  await page.evaluate(() => window.audio.dispatchEvent(new Event("playing")));
  await page.waitForFunction(async () => {
    window.audio.currentTime = 0.1;
    window.run_frames();
    return document.querySelector("#subtitles.on") !== null;
  });
  assert.deepEqual(await at(0.1), { words: "*uno dos tres cuatro", on: true });
  assert.deepEqual(await at(0.9), { words: "-uno -dos -tres *cuatro", on: true });
  assert.deepEqual(await at(0.95, { paused: true }), { words: "-uno -dos -tres *cuatro", on: true }, "paused");
  assert.equal(await page.evaluate(() => window.frames_asked.length), 0, "a paused audio asks for no more frames");
  await page.close();
});

test("the end of an answer's audio hides its line", async () => {
  const page = await open_page();
  const on_after_end = await page.evaluate(async () => {
    const audio = new EventTarget();
    Object.assign(audio, { currentTime: 0.5, paused: false, ended: false });
    window.subs.karaoke_for_audio(audio, "uno dos", "blob:x");
    audio.dispatchEvent(new Event("playing"));
    for (let i = 0; i < 50 && !document.querySelector("#subtitles.on"); i++) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      window.run_frames();
    }
    const before = document.querySelector("#subtitles.on") !== null;
    audio.ended = true;
    window.run_frames();
    return { before, after: document.querySelector("#subtitles.on") !== null };
  });
  assert.deepEqual(on_after_end, { before: true, after: false });
  await page.close();
});
