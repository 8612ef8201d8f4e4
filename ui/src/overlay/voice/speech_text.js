// Text rules of the spoken answer: which part of an answer is spoken, where a
// streamed answer may be cut into pieces for speech, and how a piece is
// cleaned before it is sent to the voice.

const SENTENCE_END = new Set([".", "!", "?", "…"]);
const MIN_PIECE = 25;

function is_blank(character) {
  return /\s/u.test(character);
}

function is_digit(character) {
  return character >= "0" && character <= "9";
}

// The part of an answer that may be spoken: a leading "[NOTA: …]" is a
// private note and never spoken; after it, only the text before the first
// tag is ("[" opens the tags the model writes after its spoken words).
export function speakable_text(answer) {
  let body = answer;
  const leading = answer.length - answer.trimStart().length;
  if (answer.startsWith("[NOTA:", leading)) {
    const close = answer.indexOf("]", leading);
    body = close < 0 ? "" : answer.slice(close + 1);
  }
  const tag = body.indexOf("[");
  return tag < 0 ? body : body.slice(0, tag);
}

// Scans `text` for sentence ends from max(from, start). Answers the cut (see
// `sentence_cut`) and the first index whose terminator cannot be decided
// until more text arrives, so that a streaming caller rescans only from there.
function scan_sentence_ends(text, from, start, complete) {
  let cut = from;
  let resume = text.length;
  for (let i = Math.max(from, start); i < text.length; i++) {
    if (!SENTENCE_END.has(text[i])) continue;
    const end = i + 1;
    if (end - from < MIN_PIECE) continue;
    let next = end;
    while (next < text.length && is_blank(text[next])) next++;
    if (next === text.length) {
      if (complete) cut = end;
      else if (resume === text.length) resume = i;
      continue;
    }
    if (next === end) continue;
    cut = end;
  }
  return { cut, resume };
}

// Position just after the last sentence end at or after `from` such that the
// piece from `from` reaches at least 25 characters; `from` when there is none.
// While the text still streams (`complete` false) its end is not a sentence
// end, since the next delta may continue the sentence ("3." then "5
// millones"). Inside the text a terminator ends a sentence only when a blank
// follows it, and then whatever comes after the blanks: "3.5" stays whole,
// while "paso 1. 2 cosas" cuts after "1." (a digit after the blank does not
// keep the sentence going).
export function sentence_cut(text, from, complete = false) {
  return scan_sentence_ends(text, from, from, complete).cut;
}

const NOTE_OPENER = "[NOTA:";

// Cuts a streamed answer into speakable pieces as its deltas arrive, with the
// same result as applying `speakable_text` and `sentence_cut` to the whole
// answer after every delta, but touching only the new text: the cost per
// delta does not grow with the length of the answer.
export class SpeechCutter {
  constructor() {
    this.mode = "lead"; // lead: a leading note is still possible; note; body; closed
    this.lead = "";
    this.pending = ""; // speakable text not yet handed out
    this.resume = 0; // first index of `pending` still to scan
  }

  // Answers the pieces ready to be spoken after this delta.
  push(delta) {
    this.#take(delta);
    if (this.mode !== "body" && this.mode !== "closed") return [];
    const { cut, resume } = scan_sentence_ends(this.pending, 0, this.resume, false);
    if (cut === 0) {
      this.resume = resume;
      return [];
    }
    const piece = this.pending.slice(0, cut);
    this.pending = this.pending.slice(cut);
    this.resume = Math.max(0, resume - cut);
    return [piece];
  }

  // The rest of the speakable text once the answer has ended.
  finish() {
    if (this.mode === "lead") return speakable_text(this.lead);
    if (this.mode === "note") return "";
    const rest = this.pending;
    this.pending = "";
    this.resume = 0;
    return rest;
  }

  #take(delta) {
    if (this.mode === "closed") return;
    if (this.mode === "lead") {
      this.lead += delta;
      const trimmed = this.lead.trimStart();
      if (trimmed.startsWith(NOTE_OPENER)) {
        this.mode = "note";
        delta = trimmed.slice(NOTE_OPENER.length);
        this.lead = "";
      } else if (trimmed.length < NOTE_OPENER.length && NOTE_OPENER.startsWith(trimmed)) {
        return;
      } else {
        this.mode = "body";
        delta = this.lead;
        this.lead = "";
        this.#append_body(delta);
        return;
      }
    }
    if (this.mode === "note") {
      const close = delta.indexOf("]");
      if (close < 0) return;
      this.mode = "body";
      delta = delta.slice(close + 1);
    }
    this.#append_body(delta);
  }

  #append_body(text) {
    const tag = text.indexOf("[");
    if (tag < 0) {
      this.pending += text;
      return;
    }
    this.pending += text.slice(0, tag);
    this.mode = "closed";
  }
}

// Sentences of a finished text: cut after every terminator that is not
// followed by a digit, blanks after the cut dropped, pieces trimmed.
export function split_sentences(text) {
  const pieces = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (!SENTENCE_END.has(text[i])) continue;
    if (i + 1 < text.length && is_digit(text[i + 1])) continue;
    pieces.push(text.slice(start, i + 1));
    start = i + 1;
  }
  pieces.push(text.slice(start));
  return pieces.map((piece) => piece.trim()).filter((piece) => piece.length > 0);
}

const WORD_END = "(?![\\p{L}\\p{N}])";
const OFFER_PATTERNS = [
  new RegExp(`^¿?\\s*(?:querés|quieres|te gustaría) que te${WORD_END}`, "iu"),
  new RegExp(
    "^si (?:querés|quieres|te interesa|te sirve|necesitás|necesitas)(?:,\\s*|\\s+)" +
      `(?:después |también |luego |más adelante )?(?:te|lo|la|le|seguimos|vemos)${WORD_END}`,
    "iu",
  ),
  new RegExp(`^(?:avisame|avísame|decime|dime) si${WORD_END}`, "iu"),
  new RegExp(`^cualquier (?:cosa|duda|otra cosa)${WORD_END}`, "iu"),
  new RegExp(`^si me (?:decís|dices|contás|cuentas)${WORD_END}`, "iu"),
];

function is_offer(sentence) {
  return OFFER_PATTERNS.some((pattern) => pattern.test(sentence));
}

// Drops the closing offers the model likes to add ("Si querés, después te lo
// mando"): spoken aloud they only lengthen the answer.
export function drop_offer_phrases(text) {
  const sentences = split_sentences(text);
  const kept = sentences.filter((sentence) => !is_offer(sentence));
  if (kept.length === sentences.length) return text;
  return kept.join(" ");
}

// Addresses and paths are unreadable aloud; markdown marks are noise.
export function clean_for_speech(text) {
  return text
    .replace(/https?:\/\/\S*/g, "el link")
    .replace(/[A-Za-z]:\\[^\s,]*/g, "esa carpeta")
    .replace(/\*\*|__/g, "")
    .replace(/[*_#`~>|]/g, "")
    .replace(/\s+/gu, " ")
    .trim();
}
