// The scene's host document: the overlay's scene card frames it from an
// origin of its own, which the web engine runs in a renderer process of its
// own, so that scene code that never returns or eats memory stalls or kills
// only this process, never the overlay. It writes the received runtime and
// code into a sandboxed frame, passes messages both ways, and beats while
// its thread (the scene's too) is free; the overlay ends it when the beats stop.

import { page_nonce, scene_srcdoc } from "../overlay/cards/scene_frame.js";

const BEAT_MS = 500;

let scene = null;

const beat = () => parent.postMessage({ source: "scene-runtime", type: "alive" }, "*");

window.addEventListener("message", (event) => {
  const data = event.data;
  if (event.source === parent) {
    if (data?.type === "scene" && !scene) {
      scene = document.createElement("iframe");
      scene.setAttribute("sandbox", "allow-scripts");
      scene.title = "modelo 3D";
      scene.srcdoc = scene_srcdoc(String(data.runtime ?? ""), String(data.code ?? ""), page_nonce(document));
      document.body.appendChild(scene);
    } else if (scene?.contentWindow) {
      scene.contentWindow.postMessage(data, "*");
    }
  } else if (scene && event.source === scene.contentWindow && data?.source === "scene-runtime") {
    parent.postMessage(data, "*");
  }
});

setInterval(beat, BEAT_MS);
beat();
parent.postMessage({ source: "scene-runtime", type: "waiting" }, "*");
