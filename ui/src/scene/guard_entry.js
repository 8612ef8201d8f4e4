// Run by the program in every document as it is made, before any of its own
// scripts: in the documents of a scene's frame it installs the WebGL guard.
// The scene's own document (written by the scene's host) gets the guard that
// lets the runtime open its one context, handed to the runtime under a name
// the runtime takes away before the scene's code runs; any document below it
// (a frame the scene makes) and the host's own get no context at all.

import { GUARD_HANDLE, guard_mode } from "./guard_place.js";
import { install_webgl_guard } from "./webgl_guard.js";

const mode = guard_mode(self.origin, location.href, Array.from(location.ancestorOrigins ?? []));
if (mode) {
  const host = parent;
  const report = (message) => host.postMessage({ source: "scene-runtime", type: "error", message }, "*");
  const guard = install_webgl_guard(window, { mode, report });
  if (mode === "scene") Object.defineProperty(window, GUARD_HANDLE, { value: guard, configurable: true });
}
