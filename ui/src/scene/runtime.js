// The scene runtime: runs inside the sandboxed scene frame (never in the
// overlay page), builds the received program's model with three.js, turns it
// slowly, labels its parts and answers the page's focus and snapshot asks.
// Bundled as one classic script; the scene's host document (host.js) writes
// it into the frame's srcdoc.

import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";

import {
  MAX_LABELS,
  TAG_HEIGHT,
  centre_duplicates,
  clean_label,
  ease_in_out,
  layout_labels,
  tag_colours,
  tag_text,
} from "./scene_layout.js";
import { SOFTWARE_PIXEL_RATIO, frame_pacer, is_software_renderer, renderer_name } from "./software_drawing.js";
import { GUARD_HANDLE } from "./guard_place.js";
import { install_webgl_guard } from "./webgl_guard.js";

const SVG_NS = "http://www.w3.org/2000/svg";
const FOCUS_MS = 900;

function post(message) {
  parent.postMessage({ source: "scene-runtime", ...message }, "*");
}

function message_of(error) {
  return String(error?.message ?? error);
}

// The WebGL guard the program put in this document as it was made, taken
// away before the scene's code runs; where none was put (a page served
// otherwise), one of the runtime's own.
function take_guard() {
  const given = Object.getOwnPropertyDescriptor(window, GUARD_HANDLE)?.value;
  if (!given) return install_webgl_guard(window, { mode: "scene", report: (message) => post({ type: "error", message }) });
  delete window[GUARD_HANDLE];
  return given;
}
const guard = take_guard();

window.addEventListener("error", (event) => {
  post({ type: "error", message: message_of(event.error ?? event.message) });
});

// Set by runScene once the model is up; asks before then find no parts.
let runtime = null;

window.addEventListener("message", (event) => {
  if (event.source !== parent) return;
  const data = event.data;
  if (!data || typeof data !== "object") return;
  if (data.type === "focus") {
    if (!runtime || !runtime.focus(Number(data.index))) post({ type: "focused", found: false });
  } else if (data.type === "snapshot") {
    post({ type: "snapshot", image: runtime ? runtime.snapshot() : null });
  }
});

function is_point(target) {
  if (Array.isArray(target)) return target.length >= 3 && target.slice(0, 3).every((v) => typeof v === "number");
  return Boolean(target && target.isVector3);
}

// The scene's renderer; on a software rasteriser one made again without
// multisampling, on a smaller drawing buffer.
// Each on a canvas of the runtime's own, the one the guard lets have a
// context, its drawing buffer bounded at the ratio it draws at.
function make_renderer() {
  const options = { antialias: true, alpha: true };
  const open = (given, ratio) => {
    const canvas = guard.canvas();
    guard.permit(canvas, ratio);
    return new THREE.WebGLRenderer({ ...given, canvas });
  };
  const device_ratio = guard.device_pixel_ratio();
  let renderer = open(options, device_ratio);
  const software = is_software_renderer(renderer_name(renderer.getContext()));
  if (software) {
    renderer.dispose();
    renderer.forceContextLoss();
    renderer = open({ ...options, antialias: false }, SOFTWARE_PIXEL_RATIO);
  }
  renderer.setPixelRatio(software ? SOFTWARE_PIXEL_RATIO : device_ratio);
  return { renderer, pacer: frame_pacer(renderer.getContext(), software) };
}

function runScene(build) {
  const { renderer, pacer } = make_renderer();
  renderer.setSize(window.innerWidth, window.innerHeight);
  renderer.setClearColor(0x000000, 0);
  renderer.toneMapping = THREE.ACESFilmicToneMapping;
  document.body.appendChild(renderer.domElement);

  const lit = new THREE.Scene();
  lit.add(new THREE.HemisphereLight("#f2f8ff", "#9aa7b8", 1.4));
  const key = new THREE.DirectionalLight("#ffffff", 2.2);
  key.position.set(8, 12, 10);
  lit.add(key);
  const fill = new THREE.DirectionalLight("#bcd8ff", 1.2);
  fill.position.set(-10, 4, -8);
  lit.add(fill);

  const model = new THREE.Group();
  const lines_layer = document.getElementById("lines");
  const tags_layer = document.getElementById("labels");
  const labels = [];
  const callbacks = [];
  const box = new THREE.Box3();

  function anchor_of(target) {
    if (is_point(target)) {
      const point = Array.isArray(target) ? new THREE.Vector3(target[0], target[1], target[2]) : target.clone();
      return () => model.localToWorld(point.clone());
    }
    return () => {
      box.setFromObject(target);
      if (box.isEmpty()) return target.getWorldPosition(new THREE.Vector3());
      return box.getCenter(new THREE.Vector3());
    };
  }

  function colour(label, index) {
    const { background, border } = tag_colours(index);
    label.tag.textContent = tag_text(index, label.text);
    label.tag.style.background = background;
    label.tag.style.borderLeftColor = border;
  }

  const api = {
    label(target, text) {
      const cleaned = clean_label(typeof text === "string" ? text : text == null ? "" : String(text));
      if (!cleaned || labels.length >= MAX_LABELS || !target) return;
      if (!is_point(target) && !target.isObject3D) return;
      const index = labels.length;
      const tag = document.createElement("div");
      tag.className = "tag";
      tag.style.animationDelay = `${400 + 140 * index}ms`;
      const line = document.createElementNS(SVG_NS, "line");
      const dot = document.createElementNS(SVG_NS, "circle");
      dot.setAttribute("r", "4");
      lines_layer.append(line, dot);
      tags_layer.appendChild(tag);
      const label = { text: cleaned, anchor: anchor_of(target), tag, line, dot };
      colour(label, index);
      labels.push(label);
    },
    onFrame(fn) {
      if (typeof fn === "function") callbacks.push(fn);
    },
  };

  const built = new THREE.Scene();
  try {
    build(THREE, built, api);
  } catch (error) {
    post({ type: "error", message: message_of(error) });
    return;
  }
  for (const child of [...built.children]) model.add(child);
  lit.add(model);

  box.setFromObject(model);
  const centre = box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());
  model.position.sub(centre);
  const radius = Math.max(box.isEmpty() ? 0 : box.getSize(new THREE.Vector3()).length() / 2, 0.001);
  model.updateMatrixWorld(true);

  for (const index of centre_duplicates(labels.map((label) => label.anchor()), radius)) {
    const [gone] = labels.splice(index, 1);
    gone.tag.remove();
    gone.line.remove();
    gone.dot.remove();
  }
  labels.forEach((label, index) => colour(label, index));

  const camera = new THREE.PerspectiveCamera(35, window.innerWidth / window.innerHeight, radius / 100, radius * 100);
  const distance = (radius / Math.sin((17.5 * Math.PI) / 180)) * 1.05;
  camera.position.set(0.55 * distance, 0.35 * distance, 0.76 * distance);
  camera.lookAt(0, 0, 0);

  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.enablePan = false;
  controls.autoRotate = true;
  controls.autoRotateSpeed = 0.8;
  controls.addEventListener("start", () => {
    controls.autoRotate = false;
  });
  renderer.domElement.addEventListener("pointerdown", () => renderer.domElement.classList.add("grabbing"));
  window.addEventListener("pointerup", () => renderer.domElement.classList.remove("grabbing"));

  let scale = 0.85;
  model.scale.setScalar(scale);

  // The frame may still be unlaid (0 x 0) when the scene is built, and its
  // first size can come before any resize event reaches us: each frame
  // fits the view to the size the frame has, so the camera never keeps the
  // not-a-number aspect of an empty frame.
  let fitted = { width: window.innerWidth, height: window.innerHeight };
  function fit_view() {
    const width = window.innerWidth;
    const height = window.innerHeight;
    if (width <= 0 || height <= 0) return;
    if (width === fitted.width && height === fitted.height && Number.isFinite(camera.aspect)) return;
    fitted = { width, height };
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    renderer.setSize(width, height);
  }
  window.addEventListener("resize", fit_view);

  let flight = null; // {from, to, target_from, target_to, began, label}

  function project(point) {
    const ndc = point.clone().project(camera);
    return { x: (ndc.x * 0.5 + 0.5) * window.innerWidth, y: (-ndc.y * 0.5 + 0.5) * window.innerHeight };
  }

  function lay_out() {
    const W = window.innerWidth;
    const H = window.innerHeight;
    const items = labels.map((label) => ({ ...project(label.anchor()), width: label.tag.offsetWidth }));
    const { placed } = layout_labels(items, W, H);
    labels.forEach((label, i) => {
      const place = placed[i];
      const focused = label.tag.classList.contains("focused");
      label.tag.style.transform = `translate(${place.x}px, ${place.y - TAG_HEIGHT / 2}px)${focused ? " scale(1.15)" : ""}`;
      const { x1, y1, x2, y2 } = place.leader;
      label.line.setAttribute("x1", x1);
      label.line.setAttribute("y1", y1);
      label.line.setAttribute("x2", x2);
      label.line.setAttribute("y2", y2);
      label.dot.setAttribute("cx", x1);
      label.dot.setAttribute("cy", y1);
    });
  }

  const clock = new THREE.Clock();
  let callbacks_failed = false;
  // The focus flight goes by the clock and tells where its part is as it
  // lands, on the first animation frame after its end whether that frame is
  // drawn or not: on a busy software rasteriser frames are drawn seldom,
  // and the page waits for the answer a bounded time only.
  function step_flight() {
    if (!flight) return;
    const t = Math.min(1, (performance.now() - flight.began) / FOCUS_MS);
    const e = ease_in_out(t);
    camera.position.lerpVectors(flight.from, flight.to, e);
    controls.target.lerpVectors(flight.target_from, flight.target_to, e);
    if (t < 1) return;
    const { label } = flight;
    flight = null;
    camera.lookAt(controls.target);
    camera.updateMatrixWorld();
    const point = project(label.anchor());
    if (Number.isFinite(point.x) && Number.isFinite(point.y)) post({ type: "focused", found: true, ...point });
    else post({ type: "focused", found: false });
  }

  function frame(at) {
    requestAnimationFrame(frame);
    step_flight();
    if (!pacer.due(at)) return;
    fit_view();
    const delta = clock.getDelta();
    const elapsed = clock.elapsedTime;
    if (scale < 1) {
      scale = Math.min(1, scale + 0.4 * delta);
      model.scale.setScalar(scale);
    }
    if (!callbacks_failed) {
      try {
        for (const fn of callbacks) fn(elapsed, delta);
      } catch (error) {
        callbacks_failed = true;
        post({ type: "warning", message: message_of(error) });
      }
    }
    // By the time between frames: the model turns as fast however often it is drawn.
    controls.update(delta);
    renderer.render(lit, camera);
    pacer.drawn(at);
    lay_out();
  }

  runtime = {
    focus(index) {
      const label = labels[index - 1];
      if (!Number.isInteger(index) || !label) return false;
      controls.autoRotate = false;
      labels.forEach((other) => {
        other.tag.classList.toggle("focused", other === label);
        other.tag.classList.toggle("dimmed", other !== label);
      });
      const anchor = label.anchor();
      const away = camera.position.clone().sub(controls.target).normalize();
      const current = camera.position.distanceTo(controls.target);
      flight = {
        from: camera.position.clone(),
        to: anchor.clone().add(away.multiplyScalar(0.65 * current)),
        target_from: controls.target.clone(),
        target_to: anchor,
        began: performance.now(),
        label,
      };
      return true;
    },
    snapshot() {
      renderer.render(lit, camera);
      return renderer.domElement.toDataURL("image/png");
    },
  };

  let meshes = 0;
  model.traverse((node) => {
    if (node.isMesh) meshes += 1;
  });
  requestAnimationFrame(frame);
  post({ type: "ready", parts: labels.map((label) => label.text), meshes });
}

globalThis.runScene = runScene;
