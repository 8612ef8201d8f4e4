// Where a scene's messages first arrive, its host: each is read to its
// bounds (read_scene_message) before it goes on, the host's own kinds are
// not taken from the scene, and past a rate the rest are dropped. A snapshot
// goes on only as the answer to an ask of the page's, one for each: a scene
// that sends its canvas unasked, megabytes each time, would have the program
// carry it to the page at every turn for nothing; those are dropped here and
// count against the rate. A scene that keeps sending past the rate is over:
// the host ends it as the card ends one that holds its thread. So is one
// that says the engine refused it memory: below the program's own limit the
// engine may already refuse an allocation, and such a scene goes on failing
// at each turn, its card never ended. So is one whose ask of WebGL the guard
// refused: the scene goes on asking, and its model is not what it meant.

import { read_scene_message } from "../overlay/cards/scene_frame.js";
import { REFUSED_PREFIX } from "./guard_place.js";

const PER_SECOND = 20;
const FLOODED = "la escena mandó demasiados mensajes";
const OUT_OF_MEMORY = "la escena se quedó sin memoria";
// What the engine's refusals say: an array buffer, WebAssembly memory, an
// image's pixels.
const REFUSED_MEMORY = /allocation failed|out of memory|maximum memory size exceeded/i;
// Seconds in a row past the rate that end the scene.
const STRIKES = 3;

// A message read to its bounds, back in the form the scene runtime sends.
function wire_form(message) {
  if (message.type !== "focused") return message;
  return message.point ? { type: "focused", found: true, ...message.point } : { type: "focused", found: false };
}

export function scene_message_gate({ now = () => Date.now(), per_second = PER_SECOND, strikes = STRIKES } = {}) {
  let second = null;
  let count = 0;
  let over_in_row = 0;
  let counted_over = false;
  // The page's asks for a snapshot not yet answered.
  let snapshots_asked = 0;
  return {
    // The page asked the scene for a snapshot: one may go on.
    ask_snapshot() {
      snapshots_asked += 1;
    },
    // { message (what goes on, in the runtime's form, or null), over (the
    // scene must end), reason (why, when over) }
    admit(data) {
      const at = Math.floor(now() / 1000);
      if (at !== second) {
        // A second with no message past the rate breaks the row.
        if (second !== null && (at !== second + 1 || !counted_over)) over_in_row = 0;
        second = at;
        count = 0;
        counted_over = false;
      }
      count += 1;
      if (count > per_second) {
        if (!counted_over) {
          counted_over = true;
          over_in_row += 1;
        }
        return over_in_row >= strikes ? { message: null, over: true, reason: FLOODED } : { message: null, over: false };
      }
      const message = read_scene_message(data);
      if (!message || message.type === "alive" || message.type === "waiting") return { message: null, over: false };
      if (message.type === "snapshot") {
        if (snapshots_asked === 0) return { message: null, over: false };
        snapshots_asked -= 1;
      }
      if ((message.type === "error" || message.type === "warning") && REFUSED_MEMORY.test(message.message))
        return { message: null, over: true, reason: OUT_OF_MEMORY };
      if ((message.type === "error" || message.type === "warning") && message.message.startsWith(REFUSED_PREFIX))
        return { message: null, over: true, reason: message.message };
      return { message: wire_form(message), over: false };
    },
  };
}
