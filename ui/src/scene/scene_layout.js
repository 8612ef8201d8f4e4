// The parts of the scene runtime that need no WebGL and no document: label
// texts, which labels survive at the model's centre, and where the tags go
// on the screen. Bundled into the sandboxed frame with runtime.js.

export const MAX_LABELS = 8;
export const TAG_HEIGHT = 32;
const GAP = 10;
export const TAG_BACKGROUNDS = ["#ffd6d6", "#d3f5dd", "#d6e8ff", "#fff1c2", "#ead9ff", "#ffe2c7", "#d4f3f5"];
export const TAG_BORDERS = ["#ff8a8a", "#5fcf86", "#6aa8ff", "#f2c94c", "#b48cff", "#ff9f4a", "#4cc9d3"];

// A label as the model may write it ("3. Turbina", "2) eje") without the
// number it put in front: the tags carry their own.
export function clean_label(text) {
  return String(text ?? "")
    .replace(/^\s*\d+\s*[.)\-:·]\s*/u, "")
    .trim();
}

export function tag_text(index, text) {
  return `${index + 1} · ${text}`;
}

export function tag_colours(index) {
  return { background: TAG_BACKGROUNDS[index % 7], border: TAG_BORDERS[index % 7] };
}

// Of the labels whose anchors lie within 0.02 r of the centre (the origin,
// once the model is centred) only the first is kept: the model put them on
// the whole object, and their tags would all point at one spot. Answers the
// indexes to remove, last first.
export function centre_duplicates(points, radius) {
  const near = [];
  points.forEach((p, i) => {
    if (Math.hypot(p.x, p.y, p.z) <= 0.02 * radius) near.push(i);
  });
  return near.slice(1).reverse();
}

const clamp = (value, min, max) => Math.min(max, Math.max(min, value));

// items: [{x, y, width}] (anchors projected to frame pixels, tag widths);
// answers, in the same order, {x, y (centre), side, leader {x1, y1, x2, y2}}
// and the layout chosen.
export function layout_labels(items, width, height) {
  const order = items.map((item, index) => ({ ...item, index })).sort((a, b) => a.x - b.x);
  const placed = new Array(items.length);
  if (order.length === 0) return { kind: "none", placed };
  const xs = order.map((item) => item.x);
  const ys = order.map((item) => item.y);
  const spread_x = Math.max(...xs) - Math.min(...xs);
  const spread_y = Math.max(...ys) - Math.min(...ys);
  if (spread_y > spread_x) {
    const columns = [
      order.filter((item) => item.x < width / 2),
      order.filter((item) => item.x >= width / 2),
    ];
    columns.forEach((column, right) => {
      let top = 20;
      for (const item of [...column].sort((a, b) => a.y - b.y)) {
        const y = clamp(item.y, top + TAG_HEIGHT / 2, height - 20);
        top = y + TAG_HEIGHT / 2 + 6;
        const x = right ? width - item.width - 16 : 16;
        const inner = right ? x : x + item.width;
        placed[item.index] = { x, y, side: right ? "right" : "left", leader: { x1: item.x, y1: item.y, x2: inner, y2: y } };
      }
    });
    return { kind: "sides", placed };
  }
  const rows = [
    { end: null, level: 0 },
    { end: null, level: 0 },
  ];
  order.forEach((item, position) => {
    const below = position % 2 === 1;
    const row = rows[below ? 1 : 0];
    let x = clamp(item.x - item.width / 2, 8, width - item.width - 8);
    if (row.end !== null && x < row.end + GAP) {
      if (row.end + GAP + item.width <= width - 8) x = row.end + GAP;
      else row.level += 1;
    }
    row.end = x + item.width;
    const offset = 0.24 * height + row.level * 38;
    const y = below ? Math.min(height - 20, item.y + offset) : Math.max(20, item.y - offset);
    const leader_x = clamp(item.x, x + 8, x + item.width - 8);
    const leader_y = below ? y - TAG_HEIGHT / 2 : y + TAG_HEIGHT / 2;
    placed[item.index] = { x, y, side: below ? "below" : "above", leader: { x1: item.x, y1: item.y, x2: leader_x, y2: leader_y } };
  });
  return { kind: "rows", placed };
}

// Quadratic ease-in-out of the camera's flight to a part.
export function ease_in_out(t) {
  return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2;
}
