// The scene's host document: the overlay's scene card frames it from an
// origin of its own, which the web engine runs in a renderer process of its
// own, so that scene code that never returns or eats memory stalls or kills
// only this process, never the overlay. It writes the received runtime and
// code into a sandboxed frame, passes messages both ways, and beats while
// its thread (the scene's too) is free; the overlay ends it when the beats stop.
// What the scene sends is bounded here, where it first arrives, and so are
// the frames it makes (those it hides in shadow roots only by the engine's
// own count and the core's watch): a scene that floods the page, makes
// frames past a few, or says the engine refused it memory is ended as one
// that holds its thread.

import { page_nonce, scene_srcdoc } from "../overlay/cards/scene_frame.js";
import { scene_message_gate } from "./message_gate.js";

const BEAT_MS = 500;
// Frames a scene may make: the runtime needs none. Past these the scene is
// ended at the next beat, before the engine's work of making frames by the
// hundred takes the program's own thread.
const MAX_FRAMES = 8;

let scene = null;
let ended = false;
const gate = scene_message_gate();

// The frames the engine gave this document since the last beat: they run on
// the scene's thread, so a scene that holds it starves them, and a hidden
// card gets none. The overlay tells the core that a scene whose frames come
// is drawing.
let frames = 0;
const count_frame = () => {
  frames += 1;
  requestAnimationFrame(count_frame);
};
requestAnimationFrame(count_frame);

const beat = () => {
  parent.postMessage({ source: "scene-runtime", type: "alive", frames }, "*");
  frames = 0;
};

window.addEventListener("message", (event) => {
  const data = event.data;
  if (event.source === parent) {
    if (data?.type === "scene" && !scene && !ended) {
      scene = document.createElement("iframe");
      scene.setAttribute("sandbox", "allow-scripts");
      scene.title = "modelo 3D";
      scene.srcdoc = scene_srcdoc(String(data.runtime ?? ""), String(data.code ?? ""), page_nonce(document));
      // The scene's own document loads once; a later load is another
      // document in its place (a navigation the engine refused leaves its
      // error page there), which draws nothing and never says ready.
      let loads = 0;
      scene.addEventListener("load", () => {
        loads += 1;
        if (loads > 1 && scene) end_scene("la escena dejó su documento");
      });
      document.body.appendChild(scene);
    } else if (scene?.contentWindow) {
      if (data?.type === "snapshot") gate.ask_snapshot();
      scene.contentWindow.postMessage(data, "*");
    }
  } else if (scene && event.source === scene.contentWindow) {
    const { message, over, reason } = gate.admit(data);
    if (over) end_scene(reason);
    else if (message) parent.postMessage({ source: "scene-runtime", ...message }, "*");
  }
});

function end_scene(reason) {
  scene.remove();
  scene = null;
  ended = true;
  parent.postMessage({ source: "scene-runtime", type: "ended", message: reason }, "*");
}

// The frames below a window, counted up to just past `limit`: a frame's
// frames are reachable from another origin, those in shadow roots too.
function frames_below(view, limit) {
  let count = 0;
  const pending = [view];
  while (pending.length > 0 && count <= limit) {
    const frames = pending.pop();
    for (let i = 0; i < frames.length && count <= limit; i++) {
      count += 1;
      pending.push(frames[i]);
    }
  }
  return count;
}

// Looked at far more often than the beat: each look is a few steps, and
// every frame past the few costs the program's own thread its navigation.
const FRAMES_LOOK_MS = 40;
setInterval(() => {
  if (scene?.contentWindow && frames_below(scene.contentWindow, MAX_FRAMES) > MAX_FRAMES)
    end_scene("la escena armó demasiados marcos");
}, FRAMES_LOOK_MS);
setInterval(beat, BEAT_MS);
beat();
parent.postMessage({ source: "scene-runtime", type: "waiting" }, "*");
