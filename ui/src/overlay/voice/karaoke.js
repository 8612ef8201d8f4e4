// Word timing of a spoken sentence, estimated from the audio itself: the relay
// sends plain audio without word times, so the voiced time of the audio is
// mapped onto the syllables of the text, anchored at pauses that line up with
// punctuation.

const FRAME_SECONDS = 0.02;
const GAP_FILL_FRAMES = 6;
const PUNCTUATION_END = /[,.;:!?…]$/u;
const VOWEL_RUN = /[aeiouáéíóúüy]+/gu;

export function syllable_weight(word) {
  const digits = word.match(/[0-9]/g);
  if (digits) return Math.max(2, Math.round(digits.length * 2.2));
  const runs = word.toLowerCase().match(VOWEL_RUN);
  return Math.max(1, runs ? runs.length : 0);
}

// Which frames carry voice: above a threshold relative to the loudest frame,
// with short silent gaps between voiced frames filled in.
export function voiced_frames(levels) {
  const loudest = levels.reduce((max, level) => Math.max(max, level), 0);
  const threshold = Math.max(0.008, 0.06 * loudest);
  const voiced = levels.map((level) => level > threshold);
  let i = 0;
  while (i < voiced.length) {
    if (voiced[i]) {
      i++;
      continue;
    }
    let j = i;
    while (j < voiced.length && !voiced[j]) j++;
    if (i > 0 && j < voiced.length && j - i < GAP_FILL_FRAMES) {
      for (let k = i; k < j; k++) voiced[k] = true;
    }
    i = j;
  }
  return voiced;
}

export class KaraokeTimer {
  constructor(rate = 7) {
    this.rate = rate;
    this.starts = [];
    this.levels = [];
    this.cumulative = [];
    this.pauses = [];
    this.anchors = null;
    this.words = [];
    this.weights = [];
    this.totalSyllables = 0;
    this.complete = false;
    this.shown = -1;
    this.dirty = false;
  }

  addAudio(samples, sampleRate, startTime) {
    const frame = Math.max(1, Math.round(sampleRate * FRAME_SECONDS));
    for (let offset = 0; offset < samples.length; offset += frame) {
      const end = Math.min(samples.length, offset + frame);
      let sum = 0;
      for (let k = offset; k < end; k++) sum += samples[k] * samples[k];
      this.starts.push(startTime + offset / sampleRate);
      this.levels.push(Math.sqrt(sum / (end - offset)));
    }
    this.dirty = true;
    this.anchors = null;
  }

  setText(text) {
    const words = text
      .replace(/\[[^\]]*\]/g, " ")
      .trim()
      .split(/\s+/u)
      .filter((word) => word.length > 0);
    // A streamed transcript only grows: a shorter list is an older view.
    if (words.length < this.words.length) return;
    this.words = words;
    this.weights = words.map(syllable_weight);
    this.totalSyllables = this.weights.reduce((sum, weight) => sum + weight, 0);
    this.anchors = null;
  }

  finish() {
    this.complete = true;
    this.anchors = null;
  }

  get span() {
    if (this.starts.length === 0) return null;
    return { start: this.starts[0], end: this.starts[this.starts.length - 1] + FRAME_SECONDS };
  }

  measuredRate() {
    const voiced = this.voicedUntil(Infinity);
    if (this.complete && voiced > 1 && this.totalSyllables > 0) return this.totalSyllables / voiced;
    return null;
  }

  voicedUntil(time) {
    this.#refresh();
    if (this.starts.length === 0 || time < this.starts[0]) return 0;
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= time) low = middle;
      else high = middle - 1;
    }
    const before = low === 0 ? 0 : this.cumulative[low - 1];
    const own = this.cumulative[low] - before;
    return before + Math.min(own, time - this.starts[low]);
  }

  wordAt(time) {
    if (this.words.length === 0) return this.shown;
    const voiced = this.voicedUntil(time);
    if (voiced <= 0) return this.shown;
    const total = this.voicedUntil(Infinity);
    const position = this.complete && total > 0 ? this.#syllableAt(voiced) : voiced * this.rate;
    let index = this.words.length - 1;
    let running = 0;
    for (let i = 0; i < this.weights.length; i++) {
      running += this.weights[i];
      if (running >= position) {
        index = i;
        break;
      }
    }
    this.shown = Math.max(this.shown, index);
    return this.shown;
  }

  #refresh() {
    if (!this.dirty) return;
    this.dirty = false;
    const voiced = voiced_frames(this.levels);
    this.cumulative = [];
    this.pauses = [];
    let count = 0;
    for (let n = 0; n < voiced.length; n++) {
      if (voiced[n]) count++;
      this.cumulative.push(FRAME_SECONDS * count);
      if (voiced[n] && n + 1 < voiced.length && !voiced[n + 1] && count > 0) {
        this.pauses.push(FRAME_SECONDS * count);
      }
    }
  }

  #buildAnchors() {
    const total = this.voicedUntil(Infinity);
    const punctuation = [];
    let running = 0;
    for (let i = 0; i < this.words.length - 1; i++) {
      running += this.weights[i];
      if (PUNCTUATION_END.test(this.words[i])) punctuation.push(running);
    }
    const anchors = [[0, 0]];
    for (const pause of this.pauses) {
      const [lastTime, lastSyllables] = anchors[anchors.length - 1];
      if (pause <= lastTime || pause >= total) continue;
      let best = null;
      let bestDifference = Infinity;
      for (const position of punctuation) {
        if (position <= lastSyllables) continue;
        const difference = Math.abs(position / this.totalSyllables - pause / total);
        if (difference < bestDifference) {
          best = position;
          bestDifference = difference;
        }
      }
      if (best !== null && bestDifference < 0.15) anchors.push([pause, best]);
    }
    anchors.push([total, this.totalSyllables]);
    this.anchors = anchors;
  }

  #syllableAt(voiced) {
    if (!this.anchors) this.#buildAnchors();
    const anchors = this.anchors;
    let i = 0;
    while (i < anchors.length - 2 && anchors[i + 1][0] < voiced) i++;
    const [t0, s0] = anchors[i];
    const [t1, s1] = anchors[Math.min(i + 1, anchors.length - 1)];
    const length = t1 - t0 === 0 ? 1e-6 : t1 - t0;
    return s0 + ((voiced - t0) / length) * (s1 - s0);
  }
}

// The subtitle line holding word `index`: a line ends after a word closing a
// sentence or clause once it has 3 words, or at 12 words.
export function subtitle_line(words, index) {
  let start = 0;
  for (let i = 0; i < words.length; i++) {
    const count = i - start + 1;
    if ((/[.!?…:]$/u.test(words[i]) && count >= 3) || count === 12) {
      if (index >= start && index <= i) return { start, words: words.slice(start, i + 1) };
      start = i + 1;
    }
  }
  return { start, words: words.slice(start) };
}
