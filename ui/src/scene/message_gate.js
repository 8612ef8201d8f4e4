// Where a scene's messages first arrive, its host: each is read to its
// bounds (read_scene_message) before it goes on, the host's own kinds are
// not taken from the scene, and past a rate the rest are dropped. A scene
// that keeps sending past the rate is over: the host ends it as the card
// ends one that holds its thread.

import { read_scene_message } from "../overlay/cards/scene_frame.js";

const PER_SECOND = 20;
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
  return {
    // { message (what goes on, in the runtime's form, or null), over (the scene must end) }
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
        return { message: null, over: over_in_row >= strikes };
      }
      const message = read_scene_message(data);
      if (!message || message.type === "alive" || message.type === "waiting") return { message: null, over: false };
      return { message: wire_form(message), over: false };
    },
  };
}
