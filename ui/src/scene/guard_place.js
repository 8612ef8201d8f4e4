// Which documents the WebGL guard goes into, and how: the scene's host is
// served from its own origin; the scene's own document is the host's
// sandboxed srcdoc frame (an opaque origin right below the host); anything
// further down is a frame the scene made.

export const SCENE_ORIGIN = "velko://scene";
// Where the guard of the scene's own document waits for the runtime.
export const GUARD_HANDLE = "__velko_scene_guard__";

// "scene", "none" or null (not a scene's document).
export function guard_mode(origin, href, ancestors) {
  if (origin !== SCENE_ORIGIN && !ancestors.includes(SCENE_ORIGIN)) return null;
  if (origin === "null" && href === "about:srcdoc" && ancestors[0] === SCENE_ORIGIN) return "scene";
  return "none";
}
// What a refusal of the guard's says to the host, which ends the scene on it.
export const REFUSED_PREFIX = "la escena pidió de más a WebGL";
