// What a note board draws, without a document: the cards, each element
// object turned into its hand-drawn shapes (rough.js's generator, seeded per
// board) and texts, and how long each takes to appear. The page renders
// these steps into SVG (note_board.js); tests compare them as they are.

export const CARD_WIDTH = 388;
export const CARD_HEIGHT = 338;
export const CARD_GAP = 16;
export const CONTENT_OFFSET = { x: 14, y: 64 };
export const PAPER = "#f8f3ea";
export const PAPER_BORDER = "#e4dccd";
export const TEXT_INK = "#2f2b26";
export const STROKE_INK = "#645d52";
export const GREY_INK = "#9b9488";
export const NOTE_FONT = "Kalam, 'Segoe Print', 'Comic Sans MS', cursive";
export const FILLS = {
  verde: "#cde8c4",
  amarillo: "#f8e7a1",
  azul: "#cfe0f5",
  gris: "#e4ded3",
  rojo: "#f4cfcb",
};
const FALLBACK_MARKER = "#e5484d";
const FIRST_SEED = 7;
const LINE_GAP = 1.15;
const MIN_TEXT_SIZE = 11;
const ELEMENT_KINDS = new Set(["box", "ellipse", "tri", "text", "line", "arrow", "flow", "bars", "ring", "check"]);

// The marker: the pointer colour when it is a 6-digit hex colour, else a
// red, darkened by a tenth.
export function marker_colour(brand) {
  const text = String(brand ?? "").trim();
  const hex = /^#[0-9a-f]{6}$/i.test(text) ? text : FALLBACK_MARKER;
  const channels = [1, 3, 5].map((at) => Math.round(Number.parseInt(hex.slice(at, at + 2), 16) * 0.9));
  return "#" + channels.map((value) => value.toString(16).padStart(2, "0")).join("");
}

// A number as the model may write it (a number, or text holding one),
// raised to `min` and then lowered to `max`, so the maximum wins when the
// range is empty.
export function lenient(value, fallback, min, max) {
  let number = typeof value === "number" ? value : Number.parseFloat(String(value));
  if (!Number.isFinite(number)) number = fallback;
  return Math.min(max, Math.max(min, number));
}

function text_of(value) {
  if (typeof value === "string") return value.trim();
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

function wrap_words(text, limit) {
  const lines = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const joined = line ? line + " " + word : word;
    if (joined.length > limit && line) {
      lines.push(line);
      line = word;
    } else {
      line = joined;
    }
  }
  if (line) lines.push(line);
  return lines;
}

// The largest size from maxSize down to 11 at which the text wraps into
// maxLines lines of about width / (size / 2) characters; failing that, size
// 11 and the first maxLines lines.
export function fit_text(text, width, max_size, max_lines) {
  const source = String(text ?? "");
  for (let size = max_size; size >= MIN_TEXT_SIZE; size -= 1) {
    const per_line = Math.max(3, Math.floor(width / (size * 0.5)));
    const lines = wrap_words(source, per_line);
    if (lines.length <= max_lines && lines.every((line) => line.length <= per_line + 1)) return { lines, size };
  }
  return { lines: wrap_words(source, Math.floor(width / 5.5)).slice(0, max_lines), size: MIN_TEXT_SIZE };
}

// A bar's value as Argentine Spanish writes it: millions as " M",
// thousands from 10,000 as " mil", one decimal below 10.
export function format_amount(value) {
  let shown = value;
  let suffix = "";
  if (Math.abs(value) >= 1e6) {
    shown = value / 1e6;
    suffix = " M";
  } else if (Math.abs(value) >= 1e4) {
    shown = value / 1e3;
    suffix = " mil";
  }
  const digits = Math.abs(shown) < 10 ? 1 : 0;
  return new Intl.NumberFormat("es-AR", { maximumFractionDigits: digits }).format(shown) + suffix;
}

// "kicker|title|…" or a plain title.
export function parse_card_header(text) {
  const source = String(text);
  const bar = source.indexOf("|");
  if (bar < 0) return { kicker: "", title: source.trim() };
  return { kicker: source.slice(0, bar).trim(), title: source.slice(bar + 1).split("|")[0].trim() };
}

function text_lines(lines, x, y, size, extra = {}) {
  return { x, y, lines, size, anchor: "middle", fill: TEXT_INK, ...extra };
}

// A label centred in a shape's box.
function centred_label(text, x, y, w, h, fill) {
  const { lines, size } = fit_text(text, w - 14, 15, 3);
  const baseline = y + h / 2 - ((lines.length - 1) * LINE_GAP * size) / 2 + 0.34 * size;
  return text_lines(lines, x + w / 2, baseline, size, { fill });
}

export function write_duration(text) {
  const characters = text.lines.join(" ").length;
  return Math.min(900, 160 + 32 * characters);
}

// Builds the steps of a board: `add` takes one element object and answers
// the steps it adds, in the order they are revealed.
export class NoteLayout {
  constructor({ cards, marker, generator }) {
    this.cards = cards;
    this.marker = marker;
    this.generator = generator;
    this.card = -1;
    this.seed = FIRST_SEED;
  }

  get width() {
    return this.cards * CARD_WIDTH + (this.cards - 1) * CARD_GAP;
  }

  add(object) {
    if (!object || typeof object !== "object" || Array.isArray(object)) return [];
    if (typeof object.card === "string") return this.new_card(object.card);
    if (!ELEMENT_KINDS.has(object.k)) return [];
    const steps = this.card < 0 ? this.new_card("") : [];
    if (this.card >= this.cards) return steps;
    return [...steps, ...this[`build_${object.k}`](object).map((step) => ({ ...step, card: this.card }))];
  }

  new_card(header) {
    this.card++;
    if (this.card >= this.cards) return [];
    const { kicker, title } = parse_card_header(header);
    const step = { type: "card", index: this.card, x: this.card * (CARD_WIDTH + CARD_GAP), kicker: null, title: null };
    if (kicker) {
      step.kicker = text_lines([kicker.toLowerCase().slice(0, 40)], 194, 17, 11, { fill: GREY_INK });
    }
    if (title) {
      const quoted = "«" + title.replace(/^«/, "").replace(/»$/, "") + "»";
      const fitted = fit_text(quoted, 360, 21, 2);
      const two = fitted.lines.length > 1;
      step.title = text_lines(fitted.lines, 16, two ? 40 : 48, two ? Math.min(fitted.size, 17) : fitted.size, {
        anchor: "start",
        weight: 700,
      });
    }
    return [step];
  }

  options(extra = {}) {
    return {
      stroke: STROKE_INK,
      strokeWidth: 2,
      roughness: 1.3,
      bowing: 1.1,
      fillStyle: "solid",
      seed: this.seed++,
      ...extra,
    };
  }

  paths(drawable, shape) {
    return this.generator.toPaths(drawable).map((path) => ({
      d: path.d,
      stroke: path.stroke,
      strokeWidth: path.strokeWidth,
      fill: path.fill,
      ...(shape === "polygon" && path.fill !== "none" ? { fillRule: "evenodd" } : {}),
    }));
  }

  ink(c) {
    return c === "m" ? this.marker : STROKE_INK;
  }

  label_ink(c) {
    return c === "m" ? this.marker : TEXT_INK;
  }

  box_of(o, w_default, w_min, h_default, h_min) {
    const x = lenient(o.x, 20, 0, 340);
    const y = lenient(o.y, 20, 0, 240);
    const w = lenient(o.w, w_default, w_min, 360 - x);
    const h = lenient(o.h, h_default, h_min, 260 - y);
    return { x, y, w, h };
  }

  labelled_shape(o, drawable, { x, y, w, h }) {
    const t = text_of(o.t);
    return {
      type: "shape",
      paths: this.paths(drawable),
      duration: 320 + (w + h) * 1.4,
      label: t ? centred_label(t, x, y, w, h, this.label_ink(o.c)) : null,
    };
  }

  build_box(o) {
    const box = this.box_of(o, 100, 24, 50, 20);
    const drawable = this.generator.rectangle(box.x, box.y, box.w, box.h, this.options({ fill: FILLS[o.f], stroke: this.ink(o.c) }));
    return [this.labelled_shape(o, drawable, box)];
  }

  build_ellipse(o) {
    const box = this.box_of(o, 80, 20, 60, 20);
    const drawable = this.generator.ellipse(
      box.x + box.w / 2,
      box.y + box.h / 2,
      box.w,
      box.h,
      this.options({ fill: FILLS[o.f], stroke: this.ink(o.c) }),
    );
    return [this.labelled_shape(o, drawable, box)];
  }

  build_tri(o) {
    const { x, y, w, h } = this.box_of(o, 50, 16, 50, 16);
    const drawable = this.generator.polygon(
      [
        [x + w / 2, y],
        [x, y + h],
        [x + w, y + h],
      ],
      this.options({ fill: FILLS[o.f ?? "gris"], stroke: this.ink(o.c) }),
    );
    return [{ type: "shape", paths: this.paths(drawable, "polygon"), duration: 420, label: null }];
  }

  build_text(o) {
    const t = text_of(o.t);
    if (!t) return [];
    const x = lenient(o.x, 20, 0, 360);
    const y = lenient(o.y, 40, 10, 260);
    const s = lenient(o.s, 16, 11, 24);
    const anchor = o.a === "i" ? "start" : o.a === "d" ? "end" : "middle";
    const room = anchor === "middle" ? 2 * Math.min(x, 360 - x) : anchor === "start" ? 360 - x : x;
    const { lines, size } = fit_text(t, Math.max(60, room), s, 2);
    const fill = o.c === "m" ? this.marker : o.c === "g" ? GREY_INK : TEXT_INK;
    const text = text_lines(lines, x, y, size, { anchor, fill });
    return [{ type: "text", text, duration: write_duration(text), pause: 90 }];
  }

  line_ends(o) {
    return {
      x1: lenient(o.x1, 20, 0, 360),
      y1: lenient(o.y1, 20, 0, 260),
      x2: lenient(o.x2, 100, 0, 360),
      y2: lenient(o.y2, 20, 0, 260),
    };
  }

  build_line(o) {
    const { x1, y1, x2, y2 } = this.line_ends(o);
    const drawable = this.generator.line(x1, y1, x2, y2, this.options({ stroke: this.ink(o.c) }));
    return [{ type: "shape", paths: this.paths(drawable), duration: 260 + Math.hypot(x2 - x1, y2 - y1) * 1.2, label: null }];
  }

  arrow(x1, y1, x2, y2, c, t) {
    const stroke = this.ink(c);
    const options = () => this.options({ stroke, strokeWidth: c === "m" ? 2.8 : 2 });
    const paths = this.paths(this.generator.line(x1, y1, x2, y2, options()));
    const back = Math.atan2(y1 - y2, x1 - x2);
    for (const turn of [0.45, -0.45]) {
      const hx = x2 + 12 * Math.cos(back + turn);
      const hy = y2 + 12 * Math.sin(back + turn);
      paths.push(...this.paths(this.generator.line(x2, y2, hx, hy, options())));
    }
    const length = Math.hypot(x2 - x1, y2 - y1);
    let label = null;
    const text = text_of(t).slice(0, 28);
    if (text) {
      // The normal that points up (or sideways), so the label sits above or
      // beside the line.
      let nx = length > 0 ? -(y2 - y1) / length : 0;
      let ny = length > 0 ? (x2 - x1) / length : -1;
      if (ny > 0) {
        nx = -nx;
        ny = -ny;
      }
      const lx = Math.min(356, Math.max(4, (x1 + x2) / 2 + 13 * nx));
      const ly = Math.min(256, Math.max(12, (y1 + y2) / 2 + 13 * ny + 4));
      const anchor = nx > 0.25 ? "start" : nx < -0.25 ? "end" : "middle";
      label = text_lines([text], lx, ly, 14, { anchor, fill: c === "m" ? this.marker : STROKE_INK });
    }
    return { type: "shape", paths, duration: 260 + length * 1.2, label };
  }

  build_arrow(o) {
    const { x1, y1, x2, y2 } = this.line_ends(o);
    return [this.arrow(x1, y1, x2, y2, o.c, o.t)];
  }

  build_flow(o) {
    const texts = (Array.isArray(o.t) ? o.t : []).map(text_of).filter(Boolean).slice(0, 4);
    const n = texts.length;
    if (n === 0) return [];
    const y = lenient(o.y, 100, 0, 200);
    const width = Math.floor((352 - 30 * (n - 1)) / n);
    const steps = [];
    texts.forEach((text, i) => {
      const x = 4 + i * (width + 30);
      const drawable = this.generator.rectangle(x, y, width, 54, this.options({ fill: FILLS[o.f] }));
      const { lines, size } = fit_text(text, width - 12, 15, 3);
      const baseline = y + 27 - ((lines.length - 1) * LINE_GAP * size) / 2 + 0.34 * size;
      steps.push({
        type: "shape",
        paths: this.paths(drawable),
        duration: 460,
        label: text_lines(lines, x + width / 2, baseline, size),
      });
      if (i < n - 1) steps.push(this.arrow(x + width + 3, y + 27, x + width + 27, y + 27, undefined, ""));
    });
    return steps;
  }

  build_bars(o) {
    const values = (Array.isArray(o.v) ? o.v : [])
      .map((value) => (typeof value === "number" ? value : Number.parseFloat(String(value))))
      .filter(Number.isFinite)
      .slice(0, 12);
    const n = values.length;
    if (n === 0) return [];
    const names = Array.isArray(o.t) ? o.t : [];
    const m = typeof o.m === "number" ? o.m : Number.parseFloat(String(o.m));
    const highlighted = Number.isInteger(m) ? m : -1;
    const y = lenient(o.y, 20, 0, 180);
    const h = lenient(o.h, 220 - y, 60, 230 - y);
    const base = y + h;
    const slot = 340 / n;
    const bar_width = Math.max(8, slot * 0.62);
    const largest = Math.max(1, ...values.map(Math.abs));
    const small = n > 8;
    const steps = [
      {
        type: "shape",
        paths: this.paths(this.generator.line(10, base, 350, base, this.options())),
        duration: 300,
        label: null,
      },
    ];
    values.forEach((value, i) => {
      const marked = i === highlighted;
      const height = Math.max(3, (Math.abs(value) / largest) * (h - 22));
      const x = 10 + i * slot + (slot - bar_width) / 2;
      const drawable = this.generator.rectangle(
        x,
        base - height,
        bar_width,
        height,
        this.options({ fill: marked ? FILLS.amarillo : FILLS.azul, stroke: marked ? this.marker : STROKE_INK }),
      );
      steps.push({
        type: "shape",
        paths: this.paths(drawable),
        duration: 220,
        label: text_lines([format_amount(value)], x + bar_width / 2, base - height - 5, small ? 11 : 13, {
          fill: marked ? this.marker : TEXT_INK,
        }),
      });
    });
    values.forEach((_, i) => {
      const name = text_of(names[i]);
      if (!name) return;
      const { lines, size } = fit_text(name, slot - 2, small ? 11 : 13, 1);
      const text = text_lines(lines, 10 + i * slot + slot / 2, base + 16, size, { fill: GREY_INK });
      steps.push({ type: "text", text, duration: 160, pause: 180 });
    });
    return steps;
  }

  build_ring(o) {
    const { x, y, w, h } = this.box_of(o, 80, 24, 50, 20);
    const drawable = this.generator.ellipse(
      x + w / 2,
      y + h / 2,
      w,
      h,
      this.options({ stroke: this.marker, strokeWidth: 3.2, roughness: 1.9, bowing: 3 }),
    );
    return [{ type: "shape", paths: this.paths(drawable), duration: 640, label: null }];
  }

  build_check(o) {
    const x = lenient(o.x, 20, 0, 330);
    const y = lenient(o.y, 40, 14, 248);
    const drawable = this.generator.linearPath(
      [
        [x, y],
        [x + 9, y + 11],
        [x + 28, y - 15],
      ],
      this.options({ stroke: this.marker, strokeWidth: 3.6, roughness: 1.2 }),
    );
    return [{ type: "shape", paths: this.paths(drawable), duration: 360, label: null }];
  }
}
