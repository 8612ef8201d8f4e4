// The scene's host document: the overlay's scene card frames it from an
// origin of its own, which the web engine runs in a renderer process of its
// own, so that scene code that never returns or eats memory stalls or kills
// only this process, never the overlay. It writes the received runtime and
// code into a sandboxed frame, passes messages both ways, and beats while
// its thread (the scene's too) is free; the overlay ends it when the beats stop.
// What the scene sends is bounded here, where it first arrives: a scene that
// floods the page, or that the engine refused memory, is ended as one that
// holds its thread.

import { page_nonce, scene_srcdoc } from "../overlay/cards/scene_frame.js";
import { scene_message_gate } from "./message_gate.js";

const BEAT_MS = 500;

let scene = null;
let ended = false;
const gate = scene_message_gate();

const beat = () => parent.postMessage({ source: "scene-runtime", type: "alive" }, "*");

window.addEventListener("message", (event) => {
  const data = event.data;
  if (event.source === parent) {
    if (data?.type === "scene" && !scene && !ended) {
      scene = document.createElement("iframe");
      scene.setAttribute("sandbox", "allow-scripts");
      scene.title = "modelo 3D";
      scene.srcdoc = scene_srcdoc(String(data.runtime ?? ""), String(data.code ?? ""), page_nonce(document));
      document.body.appendChild(scene);
    } else if (scene?.contentWindow) {
      scene.contentWindow.postMessage(data, "*");
    }
  } else if (scene && event.source === scene.contentWindow) {
    const { message, over, reason } = gate.admit(data);
    if (over) {
      scene.remove();
      scene = null;
      ended = true;
      parent.postMessage({ source: "scene-runtime", type: "ended", message: reason }, "*");
    } else if (message) parent.postMessage({ source: "scene-runtime", ...message }, "*");
  }
});

setInterval(beat, BEAT_MS);
beat();
parent.postMessage({ source: "scene-runtime", type: "waiting" }, "*");
