import assert from "node:assert/strict";
import { test } from "node:test";
import { KaraokeTimer, subtitle_line, syllable_weight, voiced_frames } from "../../src/overlay/voice/karaoke.js";

test("syllable_weight", () => {
  const cases = [
    ["2024", 9],
    ["sí", 1],
    ["12", 4],
    ["3", 2],
    ["hola", 2],
    ["murciélago", 4],
    ["guau", 1],
    ["brr", 1],
    ["casa,", 2],
    ["ayer", 1],
  ];
  for (const [word, expected] of cases) assert.equal(syllable_weight(word), expected, word);
});

test("voiced_frames fills short inner gaps only", () => {
  const loud = 0.5;
  const cases = [
    // gaps of 5 frames between voice are filled; 6 are not; edges never
    [[loud, 0, 0, 0, 0, 0, loud], [true, true, true, true, true, true, true]],
    [[loud, 0, 0, 0, 0, 0, 0, loud], [true, false, false, false, false, false, false, true]],
    [[0, 0, loud, 0], [false, false, true, false]],
    [[0.005, 0.007], [false, false]],
    [[1, 0.05, 1], [true, true, true]],
  ];
  for (const [levels, expected] of cases) assert.deepEqual(voiced_frames(levels), expected, JSON.stringify(levels));
});

// Audio of `pattern` (1 = voiced 20 ms frame, 0 = silent) at 1000 Hz.
function audio(pattern) {
  const samples = new Float32Array(pattern.length * 20);
  pattern.forEach((on, frame) => {
    for (let i = 0; i < 20; i++) samples[frame * 20 + i] = on ? 0.5 : 0;
  });
  return samples;
}

test("voicedUntil counts only voiced time", () => {
  const timer = new KaraokeTimer();
  timer.addAudio(audio([1, 1, 0, 0, 0, 0, 0, 0, 1, 1]), 1000, 0.5);
  const cases = [
    [0, 0],
    [0.5, 0],
    [0.51, 0.01],
    [0.54, 0.04],
    [0.6, 0.04],
    [0.67, 0.05],
    [10, 0.08],
  ];
  for (const [time, expected] of cases) assert.ok(Math.abs(timer.voicedUntil(time) - expected) < 1e-9, `t=${time}`);
  assert.deepEqual(timer.span, { start: 0.5, end: 0.5 + 0.18 + 0.02 });
});

test("setText keeps the longer word list of a growing transcript", () => {
  const timer = new KaraokeTimer();
  timer.setText("Hola [POINT:1,2] che qué tal");
  assert.deepEqual(timer.words, ["Hola", "che", "qué", "tal"]);
  timer.setText("Hola che");
  assert.deepEqual(timer.words, ["Hola", "che", "qué", "tal"]);
  assert.equal(timer.totalSyllables, 2 + 1 + 1 + 1);
});

test("wordAt never moves back and follows pauses at punctuation", () => {
  const timer = new KaraokeTimer();
  timer.setText("Hola che, ¿cómo andás?");
  // 0.6 s voiced, 0.2 s pause, 0.6 s voiced
  const pattern = [...Array(30).fill(1), ...Array(10).fill(0), ...Array(30).fill(1)];
  timer.addAudio(audio(pattern), 1000, 0);
  timer.finish();
  assert.equal(timer.wordAt(0.1), 0);
  // Without the anchor at the comma, 0.59 s would fall on the third word.
  assert.equal(timer.wordAt(0.59), 1, "the pause lines up with the comma");
  assert.equal(timer.wordAt(0.95), 2);
  assert.equal(timer.wordAt(1.39), 3);
  assert.equal(timer.wordAt(0.1), 3, "the highlight never moves back");
  assert.ok(Math.abs(timer.measuredRate() - 7 / 1.2) < 1e-9);
});

test("before the audio is complete the fallback rate places the words", () => {
  const timer = new KaraokeTimer(7);
  timer.setText("uno dos tres cuatro");
  timer.addAudio(audio(Array(50).fill(1)), 1000, 0);
  assert.equal(timer.measuredRate(), null);
  const cases = [
    [0.1, 0], // 0.7 syllables
    [0.3, 1], // 2.1
    [0.5, 2], // 3.5
    [0.9, 3], // past the end: the last word
  ];
  for (const [time, expected] of cases) assert.equal(timer.wordAt(time), expected, `t=${time}`);
});

test("subtitle_line breaks at sentence ends after 3 words, or at 12 words", () => {
  const words = "Uno. Dos tres cuatro. cinco seis siete ocho nueve diez once doce trece catorce quince dieciséis".split(" ");
  const cases = [
    [0, 0, 4],
    [3, 0, 4],
    [4, 4, 12],
    [15, 4, 12],
    [16, 16, 0],
  ];
  for (const [index, start, count] of cases) {
    const line = subtitle_line(words, index);
    assert.equal(line.start, start, `index ${index}`);
    assert.equal(line.words.length, count, `index ${index}`);
  }
  assert.deepEqual(subtitle_line(["a", "b"], 1), { start: 0, words: ["a", "b"] });
});
