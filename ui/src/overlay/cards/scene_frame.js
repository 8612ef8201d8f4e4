// The frame a 3-D scene runs in: the scene's host document, from an origin
// of its own (a renderer process of its own in the program), which writes
// the sandboxed document of the scene (the scene runtime and the received
// program under a content policy that allows no network); and the messages
// that cross between it and the page, the only way they talk.

import { message_of } from "../../shared/dom.js";

export const SCENE_CSP = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:";

const FRAME_STYLE = `
html, body { width: 100%; height: 100%; margin: 0; overflow: hidden; background: transparent; }
canvas { display: block; cursor: grab; }
canvas.grabbing { cursor: grabbing; }
#lines, #labels { position: fixed; inset: 0; width: 100%; height: 100%; pointer-events: none; }
#lines line { stroke: #fff; stroke-width: 2.5; filter: drop-shadow(0 0 1.5px rgba(16, 35, 61, 0.8)); }
#lines circle { fill: #fff; stroke: #10233d; stroke-width: 1.5; }
.tag {
  position: absolute; left: 0; top: 0; box-sizing: border-box; height: 32px;
  padding: 6px 12px 6px 10px; white-space: nowrap;
  font: 600 17px "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, sans-serif; line-height: 20px;
  color: #10233d; border-left: 5px solid; border-radius: 4px;
  box-shadow: 0 4px 14px rgba(16, 35, 61, 0.28); transform-origin: 0 50%;
  animation: tag-in 300ms ease-out backwards; transition: opacity 250ms, box-shadow 250ms;
}
.tag.dimmed { opacity: 0.45; }
.tag.focused { opacity: 1; z-index: 1; box-shadow: 0 0 0 3px #fff, 0 6px 22px rgba(47, 140, 255, 0.6); }
@keyframes tag-in { from { opacity: 0; margin-top: 6px; } to { opacity: 1; margin-top: 0; } }
`;

// Nothing the code holds may close its script element early.
export function escape_script(text) {
  return String(text).replace(/<\/(script)/gi, "<\\/$1");
}

// The nonce of the page's own content policy, which the frame inherits: its
// two scripts carry it, or the page's policy would keep them from running.
export function page_nonce(document) {
  const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "";
  return /'nonce-([A-Za-z0-9]+)'/.exec(policy)?.[1] ?? "";
}

export function scene_srcdoc(runtime, code, nonce = "") {
  const open = nonce ? `<script nonce="${nonce}">` : "<script>";
  return [
    "<!doctype html>",
    '<html><head><meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="${SCENE_CSP}">`,
    `<style>${FRAME_STYLE}</style>`,
    '</head><body><svg id="lines"></svg><div id="labels"></div>',
    `${open}${escape_script(runtime)}</script>`,
    `${open}"use strict";\n${escape_script(code)}\n;runScene(build);</script>`,
    "</body></html>",
  ].join("\n");
}

// What a scene may send back as its parts' names: they enter the card and
// the conversation's history.
const MAX_PARTS = 8;
const MAX_PART_LENGTH = 80;
// What an error or a warning keeps of its text: it goes to the log.
const MAX_MESSAGE_LENGTH = 300;
// A snapshot is the scene's canvas as a PNG: a card's worth.
const MAX_SNAPSHOT_LENGTH = 16 << 20;

const is_number = (value) => typeof value === "number" && Number.isFinite(value);

// What a frame's message means to the page, or null when it is not one the
// page takes: unknown types and fields of the wrong kind are dropped.
export function read_scene_message(data) {
  if (!data || typeof data !== "object" || data.source !== "scene-runtime") return null;
  switch (data.type) {
    case "waiting":
      return { type: data.type };
    case "alive":
      return { type: "alive", frames: is_number(data.frames) ? data.frames : 0 };
    case "ready":
      return {
        type: "ready",
        parts: (Array.isArray(data.parts) ? data.parts : [])
          .filter((p) => typeof p === "string")
          .slice(0, MAX_PARTS)
          .map((p) => p.slice(0, MAX_PART_LENGTH)),
      };
    case "error":
    case "ended":
      return { type: data.type, message: String(data.message ?? "").slice(0, MAX_MESSAGE_LENGTH) };
    case "warning":
      return { type: "warning", message: String(data.message ?? "").slice(0, MAX_MESSAGE_LENGTH) };
    case "focused":
      return {
        type: "focused",
        point: data.found === true && is_number(data.x) && is_number(data.y) ? { x: data.x, y: data.y } : null,
      };
    case "snapshot":
      return {
        type: "snapshot",
        image:
          typeof data.image === "string" && data.image.length <= MAX_SNAPSHOT_LENGTH && data.image.startsWith("data:image/png")
            ? data.image
            : null,
      };
    default:
      return null;
  }
}

// Where the scene's host document is: in the program, on a host of its own;
// a page served otherwise (the page tests) has it beside itself.
export function scene_host_address(location) {
  return location.protocol === "velko:" ? "velko://scene/scene.html" : new URL("scene.html", location.href).href;
}

// deps: document, window, runtime (the runtime's script text, or a promise
// of it: the frame's host asks for it once it is ready), log.
// handlers: onReady(parts), onError(message), onFocused(point or null),
// onSnapshot(image or null), onAlive(frames) at each beat of the host with the
// frames its document was given since the one before, onEnded(reason)
// when the host ended the scene (it kept flooding the page), ready or not.
export function scene_frame(code, handlers, { document, window, runtime, log }) {
  const frame = document.createElement("iframe");
  frame.className = "scene-frame";
  frame.title = "modelo 3D";
  frame.src = scene_host_address(window.location);
  let sent = false;
  let was_connected = false;
  const listener = (event) => {
    if (frame.isConnected) was_connected = true;
    else if (was_connected) {
      window.removeEventListener("message", listener);
      return;
    }
    if (!frame.contentWindow || event.source !== frame.contentWindow) return;
    const message = read_scene_message(event.data);
    if (!message) return;
    if (message.type === "waiting" && !sent) {
      sent = true;
      Promise.resolve(runtime).then(
        (text) => frame.contentWindow?.postMessage({ type: "scene", runtime: text, code }, "*"),
        (error) => handlers.onError?.(`no se cargó el motor 3D: ${message_of(error)}`),
      );
    } else if (message.type === "alive") handlers.onAlive?.(message.frames);
    else if (message.type === "ready") handlers.onReady?.(message.parts);
    else if (message.type === "error") handlers.onError?.(message.message);
    else if (message.type === "ended") handlers.onEnded?.(message.message);
    else if (message.type === "warning") log.warn("escena 3D:", message.message);
    else if (message.type === "focused") handlers.onFocused?.(message.point);
    else if (message.type === "snapshot") handlers.onSnapshot?.(message.image);
  };
  window.addEventListener("message", listener);
  frame.detach = () => window.removeEventListener("message", listener);
  return frame;
}
