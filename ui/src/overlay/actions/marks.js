// Drawing on the transparent overlay: the hand-drawn marks the assistant
// points with (rough.js), the cursor trail and its gesture, the lasso the
// person draws around part of the screen with its outline, and the two image
// operations the conversation needs (the gesture painted into a capture, a
// capture masked outside the lasso).

import rough from "roughjs";

import { CursorTrail, area_selection, mark_geometry, painted_stroke_width } from "./strokes.js";

const SVG_NS = "http://www.w3.org/2000/svg";
const DRAW_EASING = "cubic-bezier(.4,0,.2,1)";
const POP_EASING = "cubic-bezier(.2,.8,.2,1)";
const FADE_MS = 250;
const LASSO_STEP_PX = 6;
const LASSO_MIN_SIDE = 12;
const LASSO_HINT = "Mantené apretado y rodeá lo que te interesa · Esc cancela";
const LASSO_BLUE = "#1f6fe0";

function svg_element(document, name, attributes = {}) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

// A stroked path drawing itself: its dash offset runs from its length to 0.
export function draw_path_in(path, duration, timing = {}) {
  let length = NaN;
  try {
    length = path.getTotalLength();
  } catch {
    length = NaN;
  }
  if (!(length > 0)) return;
  path.animate(
    [
      { strokeDasharray: `${length} ${length}`, strokeDashoffset: `${length}` },
      { strokeDasharray: `${length} ${length}`, strokeDashoffset: "0" },
    ],
    { duration, easing: DRAW_EASING, ...timing },
  );
}

function polygon_path(points, closed) {
  if (points.length === 0) return "";
  const [first, ...rest] = points;
  return `M${first.x} ${first.y}` + rest.map((p) => `L${p.x} ${p.y}`).join("") + (closed ? "Z" : "");
}

function load_image(window, data) {
  return new Promise((resolve, reject) => {
    const image = new window.Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("no pude leer la imagen"));
    image.src = "data:image/jpeg;base64," + data;
  });
}

function jpeg_base64(canvas, quality) {
  return canvas.toDataURL("image/jpeg", quality).split(",")[1];
}

// deps: document, window, invoke, clock {now, set_timeout}, frames {request}.
export function create_marks(deps) {
  const { document, window, clock } = deps;
  const quietly = (name, args = {}) => Promise.resolve(deps.invoke(name, args)).catch(() => {});
  let layer = null;
  let seed = 7;
  let lasso = null;
  let outline = null;

  // ---- marks ----

  function marks_layer() {
    if (layer) return layer;
    layer = svg_element(document, "svg", { id: "marks" });
    document.body.appendChild(layer);
    return layer;
  }

  function draw_in(shape, duration) {
    for (const path of shape.querySelectorAll("path")) draw_path_in(path, duration, { fill: "forwards" });
  }

  function draw_mark(kind, x1, y1, x2, y2, color) {
    const target = marks_layer();
    const g = mark_geometry(kind, x1, y1, x2, y2);
    let shape;
    if (kind === "MARK" || kind === "OVAL") {
      const pen = rough.svg(target);
      if (kind === "MARK") {
        const middle = g.top + g.height / 2;
        shape = pen.line(g.left - 4, middle + 1, g.left + g.width + 4, middle - 1, {
          stroke: color,
          strokeWidth: g.stroke_width,
          roughness: 0.6,
          bowing: 0.4,
          disableMultiStroke: true,
          seed: seed++,
        });
        shape.classList.add("highlight");
      } else {
        shape = pen.ellipse(g.left + g.width / 2, g.top + g.height / 2, g.width + 2 * g.margin_x, g.height + 2 * g.margin_y, {
          stroke: color,
          strokeWidth: g.stroke_width,
          roughness: 1.6,
          bowing: 2.4,
          seed: seed++,
        });
      }
      target.appendChild(shape);
      draw_in(shape, g.duration);
    } else {
      shape = svg_element(document, "g", { class: "selection" });
      shape.appendChild(
        svg_element(document, "rect", {
          x: g.left - 6,
          y: g.top - 6,
          width: g.width + 12,
          height: g.height + 12,
          rx: 6,
          fill: color,
          "fill-opacity": 0.13,
          stroke: color,
          "stroke-width": 2,
          "stroke-dasharray": "7 5",
        }),
      );
      target.appendChild(shape);
      shape.animate(
        [
          { opacity: 0, transform: "scale(0.94)" },
          { opacity: 1, transform: "scale(1)" },
        ],
        { duration: g.duration, easing: POP_EASING },
      );
    }
    return new Promise((resolve) => clock.set_timeout(resolve, g.duration));
  }

  function clear_marks() {
    if (!layer) return;
    const fading = layer;
    layer = null;
    fading.animate([{ opacity: 1 }, { opacity: 0 }], { duration: FADE_MS, fill: "forwards" });
    clock.set_timeout(() => fading.remove(), FADE_MS);
  }

  // ---- the cursor trail ----

  const canvas = document.createElement("canvas");
  canvas.id = "trail";
  document.body.prepend(canvas);
  const context = canvas.getContext("2d");
  function fit_canvas() {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(window.innerWidth * ratio);
    canvas.height = Math.round(window.innerHeight * ratio);
    context?.setTransform(ratio, 0, 0, ratio, 0, 0);
  }
  fit_canvas();
  window.addEventListener("resize", fit_canvas);

  const trail = new CursorTrail({
    now: () => clock.now(),
    frames: deps.frames,
    canvas: context && {
      clear: () => context.clearRect(0, 0, window.innerWidth, window.innerHeight),
      stroke(points, color) {
        context.save();
        context.globalAlpha = 0.55;
        context.strokeStyle = color;
        context.lineWidth = 11;
        context.lineCap = "round";
        context.lineJoin = "round";
        context.beginPath();
        context.moveTo(points[0].x, points[0].y);
        for (let i = 1; i < points.length - 1; i++) {
          const next = points[i + 1];
          context.quadraticCurveTo(points[i].x, points[i].y, (points[i].x + next.x) / 2, (points[i].y + next.y) / 2);
        }
        const last = points[points.length - 1];
        context.lineTo(last.x, last.y);
        context.stroke();
        context.restore();
      },
    },
  });

  // ---- the lasso and the area outline ----

  function outline_style(path) {
    path.setAttribute("fill", "#ffffff14");
    path.setAttribute("stroke", LASSO_BLUE);
    path.setAttribute("stroke-width", "2.5");
    path.setAttribute("stroke-linejoin", "round");
    path.setAttribute("class", "lasso-outline");
  }

  function full_window_svg(class_name) {
    const svg = svg_element(document, "svg", { class: class_name });
    document.body.appendChild(svg);
    return svg;
  }

  function show_area_outline(area) {
    clear_area_outline();
    outline = full_window_svg("area-outline");
    const path = svg_element(document, "path", { d: polygon_path(area.points, true) });
    outline_style(path);
    outline.appendChild(path);
  }

  function clear_area_outline() {
    outline?.remove();
    outline = null;
  }

  function select_area() {
    clear_area_outline();
    return new Promise((resolve) => {
      const svg = full_window_svg("lasso");
      const shade = svg_element(document, "path", { fill: "#10233d47", "fill-rule": "evenodd" });
      const line = svg_element(document, "path");
      outline_style(line);
      const preview = svg_element(document, "path", {
        fill: "none",
        stroke: LASSO_BLUE,
        "stroke-width": 2,
        "stroke-dasharray": "6 5",
      });
      const hint = svg_element(document, "text", { class: "lasso-hint", "text-anchor": "middle" });
      hint.textContent = LASSO_HINT;
      svg.append(shade, line, preview, hint);
      let points = [];
      let drawing = false;

      function redraw() {
        const width = window.innerWidth;
        const height = window.innerHeight;
        hint.setAttribute("x", String(width / 2));
        hint.setAttribute("y", "40");
        const whole = `M0 0H${width}V${height}H0Z`;
        shade.setAttribute("d", points.length >= 3 ? whole + polygon_path(points, true) : whole);
        line.setAttribute("d", points.length >= 2 ? polygon_path(points, false) : "");
        const last = points[points.length - 1];
        preview.setAttribute(
          "d",
          drawing && points.length > 2 ? `M${last.x} ${last.y}L${points[0].x} ${points[0].y}` : "",
        );
      }

      function finish(result) {
        svg.remove();
        lasso = null;
        window.removeEventListener("keydown", on_key);
        quietly("set_click_through", { enabled: true });
        if (result) {
          show_area_outline(result);
        } else {
          quietly("set_cancel_shortcut", { enabled: false });
          quietly("unpin_overlay");
        }
        resolve(result);
      }

      function on_key(event) {
        if (event.key === "Escape") finish(null);
      }

      svg.addEventListener("pointerdown", (event) => {
        points = [{ x: event.clientX, y: event.clientY }];
        drawing = true;
        svg.setPointerCapture?.(event.pointerId);
        redraw();
      });
      svg.addEventListener("pointermove", (event) => {
        if (!drawing) return;
        const point = { x: event.clientX, y: event.clientY };
        const last = points[points.length - 1];
        if (Math.hypot(point.x - last.x, point.y - last.y) < LASSO_STEP_PX) return;
        points.push(point);
        redraw();
      });
      svg.addEventListener("pointerup", () => {
        if (!drawing) return;
        drawing = false;
        const area = points.length >= 3 ? area_selection(points) : null;
        if (!area || area.width < LASSO_MIN_SIDE || area.height < LASSO_MIN_SIDE) {
          points = [];
          redraw();
          return;
        }
        finish(area);
      });
      window.addEventListener("keydown", on_key);
      lasso = { cancel: () => finish(null) };
      quietly("pin_overlay_here");
      quietly("set_click_through", { enabled: false });
      quietly("set_cancel_shortcut", { enabled: true });
      redraw();
    });
  }

  // ---- images ----

  async function paint_stroke(data, stroke, map, color) {
    const image = await load_image(window, data);
    const surface = document.createElement("canvas");
    surface.width = image.naturalWidth;
    surface.height = image.naturalHeight;
    const paint = surface.getContext("2d");
    paint.drawImage(image, 0, 0);
    const width = painted_stroke_width(image.naturalWidth);
    const points = stroke.points.map(map);
    paint.lineCap = "round";
    paint.lineJoin = "round";
    paint.beginPath();
    points.forEach((point, i) => (i === 0 ? paint.moveTo(point.x, point.y) : paint.lineTo(point.x, point.y)));
    paint.strokeStyle = "#ffffff";
    paint.lineWidth = width + 3;
    paint.stroke();
    paint.strokeStyle = color;
    paint.lineWidth = width;
    paint.stroke();
    return jpeg_base64(surface, 0.85);
  }

  async function mask_area_image(data, area) {
    const image = await load_image(window, data);
    const surface = document.createElement("canvas");
    surface.width = image.naturalWidth;
    surface.height = image.naturalHeight;
    const paint = surface.getContext("2d");
    const sx = image.naturalWidth / area.width;
    const sy = image.naturalHeight / area.height;
    paint.fillStyle = "#e9eef4";
    paint.fillRect(0, 0, surface.width, surface.height);
    paint.beginPath();
    area.points.forEach((point, i) => {
      const x = (point.x - area.x) * sx;
      const y = (point.y - area.y) * sy;
      if (i === 0) paint.moveTo(x, y);
      else paint.lineTo(x, y);
    });
    paint.closePath();
    paint.clip();
    paint.drawImage(image, 0, 0);
    return jpeg_base64(surface, 0.8);
  }

  // The interface the buddy and the conversation loop use.
  return {
    draw_mark,
    clear_marks,
    show_area_outline,
    clear_area_outline,
    select_area,
    lasso_active: () => lasso !== null,
    cancel_lasso: () => lasso?.cancel(),
    mask_area: async (capture, area) => ({ ...capture, data: await mask_area_image(capture.data, area) }),
    mask_area_image,
    paint_stroke: (data, stroke, map) => paint_stroke(data, stroke, map, trail.color),
    trail_point: (x, y, monitor) => trail.push(x, y, monitor),
    start_mark: () => trail.beginMark(),
    take_stroke: () => trail.endMark(),
    fade_mark: () => trail.fadeMark(),
    configure({ color, trail: on }) {
      if (color !== undefined) trail.color = color;
      if (on !== undefined) trail.enabled = on;
    },
  };
}
