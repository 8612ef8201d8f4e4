// The note board in the page: the steps of note_layout.js rendered into one
// SVG, every part hidden until its turn in the reveal queue, where strokes
// draw themselves, fills fade in and texts are written from left to right.

import rough from "roughjs";

import { draw_path_in } from "../actions/marks.js";
import {
  CARD_HEIGHT,
  CARD_WIDTH,
  CONTENT_OFFSET,
  NOTE_FONT,
  NoteLayout,
  PAPER,
  PAPER_BORDER,
  write_duration,
} from "./note_layout.js";

// The page takes the marker's colour with the board's code.
export { marker_colour } from "./note_layout.js";

const SVG_NS = "http://www.w3.org/2000/svg";
const PENDING = "pending";
const CARD_REVEAL_MS = 380;
const CARD_STEP_MS = 430;
const WRITE_FROM = "inset(-6px 100% -6px -4px)";
const WRITE_TO = "inset(-6px -4px -6px -4px)";

function element(document, name, attributes = {}) {
  const made = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) {
    if (value !== undefined && value !== null) made.setAttribute(key, String(value));
  }
  return made;
}

function text_element(document, label) {
  const text = element(document, "text", {
    x: label.x,
    y: label.y,
    "font-family": NOTE_FONT,
    "font-size": label.size,
    "font-weight": label.weight,
    fill: label.fill,
    "text-anchor": label.anchor,
  });
  label.lines.forEach((line, i) => {
    const tspan = element(document, "tspan", { x: label.x, dy: i === 0 ? 0 : 1.15 * label.size });
    tspan.textContent = line;
    text.appendChild(tspan);
  });
  return text;
}

// deps: document, clock {set_timeout}, cards (1 to 3), marker (colour).
export function create_note_board({ document, clock, cards, marker }) {
  const layout = new NoteLayout({ cards, marker, generator: rough.generator() });
  const svg = element(document, "svg", {
    class: "note-board",
    role: "img",
    viewBox: `0 0 ${layout.width} ${CARD_HEIGHT}`,
  });
  const contents = [];
  const queue = [];
  const done_waiters = [];
  let running = false;
  let finished = false;
  const wait = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));

  function build_card(step) {
    const place = element(document, "g", { transform: `translate(${step.x} 0)` });
    const card = element(document, "g", { class: PENDING });
    card.appendChild(
      element(document, "rect", {
        x: 0,
        y: 0,
        width: CARD_WIDTH,
        height: CARD_HEIGHT,
        rx: 16,
        fill: PAPER,
        stroke: PAPER_BORDER,
        "stroke-width": 1.5,
      }),
    );
    if (step.kicker) card.appendChild(text_element(document, step.kicker));
    if (step.title) card.appendChild(text_element(document, step.title));
    const content = element(document, "g", { transform: `translate(${CONTENT_OFFSET.x} ${CONTENT_OFFSET.y})` });
    card.appendChild(content);
    place.appendChild(card);
    svg.appendChild(place);
    contents[step.index] = content;
    return card;
  }

  function build_shape(step) {
    const group = element(document, "g", { class: PENDING });
    for (const path of step.paths) {
      group.appendChild(
        element(document, "path", {
          d: path.d,
          stroke: path.stroke,
          "stroke-width": path.strokeWidth,
          fill: path.fill,
          "fill-rule": path.fillRule,
        }),
      );
    }
    contents[step.card].appendChild(group);
    let label = null;
    if (step.label) {
      label = text_element(document, step.label);
      label.classList.add(PENDING);
      contents[step.card].appendChild(label);
    }
    return { group, label };
  }

  function build_text(step) {
    const text = text_element(document, step.text);
    text.classList.add(PENDING);
    contents[step.card].appendChild(text);
    return text;
  }

  async function write(text, duration, pause) {
    text.classList.remove(PENDING);
    text.animate([{ clipPath: WRITE_FROM }, { clipPath: WRITE_TO }], { duration, easing: "steps(18, end)" });
    await wait(duration + pause);
  }

  async function reveal({ step, parts }) {
    if (step.type === "card") {
      parts.classList.remove(PENDING);
      parts.animate(
        [
          { opacity: 0, transform: "translateY(10px)" },
          { opacity: 1, transform: "translateY(0)" },
        ],
        { duration: CARD_REVEAL_MS, easing: "ease-out" },
      );
      await wait(CARD_STEP_MS);
    } else if (step.type === "shape") {
      parts.group.classList.remove(PENDING);
      for (const path of parts.group.querySelectorAll("path")) {
        if (path.getAttribute("stroke") === "none") {
          path.animate([{ opacity: 0 }, { opacity: 1 }], { duration: step.duration, easing: "ease-out" });
          continue;
        }
        draw_path_in(path, step.duration);
      }
      await wait(step.duration + 60);
      if (parts.label) await write(parts.label, write_duration(step.label), 90);
    } else {
      await write(parts, step.duration, step.pause);
    }
  }

  function settle_done() {
    if (!finished || running || queue.length > 0) return;
    for (const resolve of done_waiters.splice(0)) resolve();
  }

  // One step at a time, in arrival order; a board taken out of the page
  // (its card closed) stops and forgets what was left.
  async function run_queue() {
    if (running) return;
    running = true;
    while (queue.length > 0) {
      if (!svg.isConnected) {
        queue.length = 0;
        running = false;
        return;
      }
      await reveal(queue.shift());
    }
    running = false;
    settle_done();
  }

  return {
    svg,
    add(object) {
      for (const step of layout.add(object)) {
        const parts =
          step.type === "card" ? build_card(step) : step.type === "shape" ? build_shape(step) : build_text(step);
        queue.push({ step, parts });
      }
      run_queue();
    },
    // Input is over: the answer resolves once everything has been drawn.
    finish() {
      finished = true;
      const done = new Promise((resolve) => done_waiters.push(resolve));
      settle_done();
      return done;
    },
    // The board as a standalone drawing: no class, nothing pending.
    static_svg() {
      const copy = svg.cloneNode(true);
      copy.removeAttribute("class");
      for (const part of copy.querySelectorAll(`.${PENDING}`)) {
        part.classList.remove(PENDING);
        if (!part.getAttribute("class")) part.removeAttribute("class");
      }
      return new document.defaultView.XMLSerializer().serializeToString(copy);
    },
  };
}
