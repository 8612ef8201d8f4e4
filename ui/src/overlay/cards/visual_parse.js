// The visual blocks an answer may carry (a hand-drawn note board, an SVG
// drawing, an image the relay generates, a 3-D scene) and the element
// objects of a note board, read leniently from text that may still be
// streaming.

export const VISUAL_OPENERS = ["[NOTE:", "[DRAW:", "[RENDER:", "[SCENE:"];
const NOTE_CLOSER = "[/NOTE]";
const MAX_NOTE_CARDS = 3;

// "[TAG:<header>]<body>[/TAG]": the header holds no closing bracket, the
// body is the shortest one and may span lines.
function blocks(text, tag) {
  return String(text).matchAll(new RegExp(`\\[${tag}:([^\\]]*)\\]([\\s\\S]*?)\\[\\/${tag}\\]`, "g"));
}

export function parse_note_header(text) {
  const match = /\[NOTE:([^\]]*)\]/.exec(String(text));
  if (!match) return null;
  const [title, count] = match[1].split("|");
  const cards = Number.parseInt(count ?? "", 10);
  return {
    title: title.trim(),
    cards: Number.isNaN(cards) ? 1 : Math.min(MAX_NOTE_CARDS, Math.max(1, cards)),
    end: match.index + match[0].length,
  };
}

// The first kind found, in this order whatever their places in the text:
// note, drawing (a DRAW block whose body is no SVG is passed over), render,
// scene.
export function parse_visual(text) {
  const answer = String(text ?? "");
  const note = parse_note_header(answer);
  if (note && answer.includes(NOTE_CLOSER)) return { kind: "note", title: note.title, text: answer };
  for (const [, title, body] of blocks(answer, "DRAW")) {
    const svg = body.trim();
    if (svg.startsWith("<svg")) return { kind: "draw", title: title.trim(), svg };
  }
  for (const [, header, body] of blocks(answer, "RENDER")) {
    const description = body.trim();
    if (!description) continue;
    const [title, parts] = header.split("|");
    return {
      kind: "render",
      title: title.trim(),
      description,
      parts: (parts ?? "").trim().toLowerCase() === "partes",
    };
  }
  for (const [, title, body] of blocks(answer, "SCENE")) {
    const brief = body.trim();
    if (brief) return { kind: "scene", title: title.trim(), brief };
  }
  return null;
}

// A visual block has been opened but cannot be shown yet.
export function has_unfinished_visual(text) {
  const answer = String(text ?? "");
  return VISUAL_OPENERS.some((opener) => answer.includes(opener)) && parse_visual(answer) === null;
}

// The complete JSON objects of the text, in order, with the model's usual
// slip (a comma before a closing brace or bracket) forgiven; an object that
// does not parse is skipped and an unfinished one at the end left for later.
// Square brackets are not tracked, so the objects of a list come one by one.
export function extract_json_objects(text) {
  const source = String(text ?? "");
  const found = [];
  let in_string = false;
  let escaped = false;
  let depth = 0;
  let start = -1;
  for (let i = 0; i < source.length; i++) {
    const ch = source[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch === "\\") escaped = true;
      else if (ch === '"') in_string = false;
      continue;
    }
    if (ch === '"') {
      in_string = true;
    } else if (ch === "{") {
      if (depth === 0) start = i;
      depth++;
    } else if (ch === "}" && depth > 0) {
      depth--;
      if (depth === 0 && start >= 0) {
        const repaired = source.slice(start, i + 1).replace(/,(?=\s*[}\]])/g, "");
        try {
          const value = JSON.parse(repaired);
          if (value !== null && typeof value === "object") found.push(value);
        } catch {
          // A broken object is skipped; the next one may be fine.
        }
        start = -1;
      }
    }
  }
  return found;
}

// The element objects of the NOTE block so far: after its header, up to its
// closing tag or the end of what has arrived.
export function note_body(text, header) {
  const answer = String(text);
  const close = answer.indexOf(NOTE_CLOSER, header.end);
  return { body: answer.slice(header.end, close < 0 ? undefined : close), closed: close >= 0 };
}
