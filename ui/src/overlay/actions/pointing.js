// Pointing at the screen: the targets the model writes into an answer that
// shows rather than acts, the buddy's arc flight to each of them, the mark
// drawn there and its label, the move to another monitor, and the flight to
// a part of an open 3-D model.

import { snap_to_control } from "./actions.js";

export const TARGET_LIMIT = 6;
const FLIGHT_MS = 650;
const PIN_MS = 60000;
const FOCUS_WAIT_MS = 3000;
const MARK_COLOR = "#ffe23d";

// Up to two parts after the coordinates: a label and a screen choice; a part
// "screen" + digits is always the screen.
const TAIL = "(?::([^:\\]]+))?(?::([^:\\]]+))?\\]";
const POINT = new RegExp(`\\[POINT:(\\d+)\\s*,\\s*(\\d+)${TAIL}`, "g");
const REGION = new RegExp(`\\[(OVAL|BOX|MARK):(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)${TAIL}`, "g");

function label_and_screen(parts) {
  let label = "";
  let screen = null;
  for (const part of parts) {
    if (part === undefined) continue;
    const chosen = /^screen(\d+)$/.exec(part.trim());
    if (chosen) screen = Number(chosen[1]);
    else label = part.trim();
  }
  return { label, screen };
}

export function parse_targets(answer) {
  const text = String(answer);
  const targets = [];
  for (const m of text.matchAll(POINT)) {
    targets.push({ at: m.index, x: Number(m[1]), y: Number(m[2]), ...label_and_screen([m[3], m[4]]), shape: null });
  }
  for (const m of text.matchAll(REGION)) {
    targets.push({
      at: m.index,
      x: Number(m[2]),
      y: Number(m[3]),
      ...label_and_screen([m[6], m[7]]),
      shape: { kind: m[1], x2: Number(m[4]), y2: Number(m[5]) },
    });
  }
  return targets.sort((a, b) => a.at - b.at).slice(0, TARGET_LIMIT);
}

// The control point of the arc: midway across, above the higher end by at
// least 80 px.
export function flight_control(start, end) {
  return {
    x: (start.x + end.x) / 2,
    y: Math.min(start.y, end.y) - Math.max(80, Math.abs(end.x - start.x) * 0.3),
  };
}

export function flight_ease(p) {
  return p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) ** 2 / 2;
}

// deps: overlay {o, is_current, set_state, move_buddy, add_pin_label,
// hold_buddy_at}, invoke, clock {now, set_timeout}, frames {request}, marks
// {draw_mark}, brand() (the page's --brand colour), focus_scene_part(n)
// (the open 3-D scene's part position, or null when there is none).
export function create_pointing(deps) {
  const { overlay, invoke, clock } = deps;
  const wait = (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms));

  function fly_to(x, y) {
    const start = { ...overlay.o.buddy };
    const end = { x, y };
    const control = flight_control(start, end);
    const began = clock.now();
    return new Promise((resolve) => {
      const frame = () => {
        const p = Math.min(1, (clock.now() - began) / FLIGHT_MS);
        const e = flight_ease(p);
        const u = 1 - e;
        overlay.move_buddy(
          u * u * start.x + 2 * u * e * control.x + e * e * end.x,
          u * u * start.y + 2 * u * e * control.y + e * e * end.y,
        );
        if (p >= 1) resolve();
        else deps.frames.request(frame);
      };
      deps.frames.request(frame);
    });
  }

  function to_overlay(image, x, y) {
    return { x: image.offset_x + x * image.image_to_overlay, y: image.offset_y + y * image.image_to_overlay };
  }

  async function point_at_targets(turn, targets, images) {
    if (targets.length === 0) return;
    const image_of = (target) =>
      target.screen ? images[target.screen - 1] : images.find((image) => image.is_cursor_screen);
    const image = image_of(targets[0]);
    if (!image) return;
    if (!image.is_cursor_screen) {
      await Promise.resolve(invoke("pin_overlay", { monitorX: image.monitor_x, monitorY: image.monitor_y })).catch(
        () => {},
      );
      await wait(60);
    }
    overlay.set_state("pointing");
    for (const target of targets) {
      if (!overlay.is_current(turn)) return;
      if (image_of(target) !== image) continue;
      const first = to_overlay(image, target.x, target.y);
      if (target.shape) {
        const second = to_overlay(image, target.shape.x2, target.shape.y2);
        const left = Math.min(first.x, second.x);
        const right = Math.max(first.x, second.x);
        const top = Math.min(first.y, second.y);
        const bottom = Math.max(first.y, second.y);
        const kind = target.shape.kind;
        if (kind === "MARK") await fly_to(left, bottom);
        else await fly_to(right + 6, (top + bottom) / 2);
        if (!overlay.is_current(turn)) return;
        const color = kind === "MARK" ? MARK_COLOR : deps.brand();
        await deps.marks.draw_mark(kind, first.x, first.y, second.x, second.y, color);
        if (target.label) overlay.add_pin_label(right + 10, (top + bottom) / 2, target.label);
        overlay.hold_buddy_at((left + right) / 2, (top + bottom) / 2, PIN_MS);
      } else {
        const aimed = (await snap_to_control(invoke, first, image)).overlay;
        if (!overlay.is_current(turn)) return;
        await fly_to(aimed.x, aimed.y);
        if (target.label) overlay.add_pin_label(aimed.x, aimed.y, target.label);
        overlay.hold_buddy_at(aimed.x, aimed.y, PIN_MS);
      }
      await wait(targets.length > 1 ? 900 : 300);
    }
  }

  // "[FOCUS:n]" with a 3-D scene open: fly to its part n when the scene
  // tells where it is within 3000 ms.
  async function focus_part(turn, n) {
    const position = await Promise.race([
      Promise.resolve(deps.focus_scene_part(n)).catch(() => null),
      wait(FOCUS_WAIT_MS).then(() => null),
    ]);
    if (!position || !overlay.is_current(turn)) return;
    overlay.set_state("pointing");
    await fly_to(position.x, position.y);
  }

  return { parse_targets, point_at_targets, focus_part, fly_to };
}
