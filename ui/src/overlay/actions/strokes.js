// The geometry of what is drawn on the overlay, without the page: the size
// and timing of a mark, the cursor trail with the gesture it records while
// push-to-talk is held, and the area a lasso encloses.

export const MARK_YELLOW = "#ffe23d";
export const TRAIL_COLOR = "#1f6fe0";
const SOFT_POINT_PX = 1.5;
const MARK_POINT_PX = 2.5;
const MARK_POINT_LIMIT = 1500;
const SOFT_LIFE_MS = 1000;
const GESTURE_MIN_POINTS = 8;
const GESTURE_MIN_LENGTH = 150;
const GESTURE_MIN_SIDE = 40;

// Box, stroke width and drawing time of a mark.
export function mark_geometry(kind, x1, y1, x2, y2) {
  const left = Math.min(x1, x2);
  const top = Math.min(y1, y2);
  const width = Math.max(8, Math.abs(x2 - x1));
  const height = Math.max(8, Math.abs(y2 - y1));
  if (kind === "MARK") {
    return {
      left,
      top,
      width,
      height,
      stroke_width: Math.min(34, Math.max(12, 0.95 * height)),
      duration: Math.min(900, 300 + 1.4 * width),
    };
  }
  if (kind === "OVAL") {
    return {
      left,
      top,
      width,
      height,
      margin_x: Math.max(10, 0.18 * width),
      margin_y: Math.max(10, 0.25 * height),
      stroke_width: 3.4,
      duration: 650,
    };
  }
  return { left, top, width, height, stroke_width: 2, duration: 280 };
}

function distance(a, b) {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

export function path_length(points) {
  let length = 0;
  for (let i = 1; i < points.length; i++) length += distance(points[i - 1], points[i]);
  return length;
}

// The bounding box of a lasso, whole pixels, never left of or above 0.
export function area_selection(points) {
  const xs = points.map((point) => point.x);
  const ys = points.map((point) => point.y);
  const x = Math.max(0, Math.floor(Math.min(...xs)));
  const y = Math.max(0, Math.floor(Math.min(...ys)));
  return {
    x,
    y,
    width: Math.ceil(Math.max(...xs) - x),
    height: Math.ceil(Math.max(...ys) - y),
    points: points.map((point) => ({ x: point.x, y: point.y })),
  };
}

// The soft marker line that follows the mouse while push-to-talk is held,
// and the gesture drawn meanwhile. deps: now(), frames {request}, canvas
// {clear(), stroke(points, color)} (the drawing surface, may be null).
export class CursorTrail {
  constructor(deps) {
    this.deps = deps;
    this.soft = [];
    this.marks = [];
    this.marking = false;
    this.monitor = "";
    this.color = TRAIL_COLOR;
    this.enabled = true;
    this.running = false;
    this.painted = false;
  }

  push(x, y, monitor) {
    if (monitor !== this.monitor) {
      this.monitor = monitor;
      this.soft = [];
      this.marks = [];
    }
    if (this.marking) {
      const point = { x, y };
      const last_soft = this.soft[this.soft.length - 1];
      if (!last_soft || distance(last_soft, point) > SOFT_POINT_PX) this.soft.push({ x, y, t: this.deps.now() });
      const last_mark = this.marks[this.marks.length - 1];
      if (!last_mark || distance(last_mark, point) > MARK_POINT_PX) {
        this.marks.push(point);
        if (this.marks.length > MARK_POINT_LIMIT) this.marks.shift();
      }
    }
    // The cursor is reported every 16 ms even when it does not move: with
    // nothing drawn and nothing to draw, a frame would only clear a clear
    // canvas, and that alone makes the page composite a new frame.
    if (this.marking || this.soft.length > 0 || this.painted) this.#run();
  }

  beginMark() {
    this.marking = true;
    this.soft = [];
    this.marks = [];
    this.#run();
  }

  endMark() {
    this.marking = false;
    const points = this.marks;
    this.marks = [];
    if (points.length < GESTURE_MIN_POINTS) return null;
    const length = path_length(points);
    const box = area_selection(points);
    if (length < GESTURE_MIN_LENGTH || Math.max(box.width, box.height) < GESTURE_MIN_SIDE) return null;
    return { points: points.map((point) => ({ ...point })), length, monitor: this.monitor };
  }

  fadeMark() {
    this.marks = [];
  }

  #run() {
    if (this.running) return;
    this.running = true;
    this.deps.frames.request(() => this.#frame());
  }

  #frame() {
    const now = this.deps.now();
    this.soft = this.soft.filter((point) => now - point.t < SOFT_LIFE_MS);
    const canvas = this.deps.canvas;
    const draw = this.enabled && this.soft.length > 1;
    if (draw || this.painted) canvas?.clear();
    if (draw) canvas?.stroke(this.soft, this.color);
    this.painted = draw;
    if (this.soft.length > 1 || this.marking) {
      this.deps.frames.request(() => this.#frame());
    } else {
      this.running = false;
    }
  }
}

// The width of the stroke painted into a capture of `image_width` pixels.
export function painted_stroke_width(image_width) {
  return Math.max(3, Math.round(image_width / 420));
}
