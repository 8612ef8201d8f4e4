// A drawing is shown as an image, and an image's SVG sees none of the page's
// fonts: its texts would fall back to whatever cursive the system has. The
// Kalam weights a drawing's texts use go into the drawing itself, as
// data: font faces, before it becomes an image.

const SVG_NS = "http://www.w3.org/2000/svg";
const TEXTS = new Set(["text", "tspan", "textpath"]);

// A property's value as the element gets it: its own style, then its
// attribute, then its ancestors' (both are inherited properties).
function inherited(node, property) {
  for (let at = node; at && at.nodeType === 1; at = at.parentNode) {
    const styled = new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]*)`, "i").exec(at.getAttribute("style") ?? "");
    if (styled) return styled[1].trim();
    if (at.hasAttribute(property)) return at.getAttribute(property).trim();
  }
  return "";
}

// The font file's weight for a font-weight value: bold ones take 700, the
// others 400 (the two weights the pages carry).
function file_weight(value) {
  const text = value.toLowerCase();
  if (text === "bold" || text === "bolder") return 700;
  const number = Number.parseFloat(text);
  return Number.isFinite(number) && number >= 600 ? 700 : 400;
}

function parse(text, DOMParser) {
  const root = new DOMParser().parseFromString(String(text), "image/svg+xml").documentElement;
  return root?.namespaceURI === SVG_NS && root.localName === "svg" ? root : null;
}

// The Kalam weights (400, 700) that the texts of a cleaned drawing use,
// sorted; none when no text writes in Kalam.
export function kalam_weights(text, { DOMParser }) {
  const root = parse(text, DOMParser);
  if (!root) return [];
  const weights = new Set();
  for (const node of root.querySelectorAll("*")) {
    if (!TEXTS.has(node.localName.toLowerCase()) || !node.textContent.trim()) continue;
    if (!/kalam/i.test(inherited(node, "font-family"))) continue;
    weights.add(file_weight(inherited(node, "font-weight")));
  }
  return [...weights].sort((a, b) => a - b);
}

// The drawing with a style element first in it that names each weight's
// font bytes (base64 WOFF2, by weight) as a Kalam font face.
export function with_kalam_faces(text, faces, { DOMParser, XMLSerializer }) {
  const root = parse(text, DOMParser);
  const rules = Object.entries(faces)
    .filter(([, data]) => typeof data === "string" && /^[A-Za-z0-9+/=]+$/.test(data))
    .map(([weight, data]) => `@font-face{font-family:Kalam;font-style:normal;font-weight:${Number(weight)};` +
      `src:url(data:font/woff2;base64,${data}) format("woff2")}`);
  if (!root || rules.length === 0) return text;
  const style = root.ownerDocument.createElementNS(SVG_NS, "style");
  style.textContent = rules.join("");
  root.insertBefore(style, root.firstChild);
  return new XMLSerializer().serializeToString(root);
}

// files: for each weight, a function that answers (a promise of) its font
// file as base64. Each is read once, when the first drawing needs it; a file
// that cannot be read is left out (the drawing keeps the fallback fonts).
export function kalam_face_loader({ files }) {
  const loaded = new Map();
  const load = (weight) => {
    if (!loaded.has(weight)) {
      loaded.set(
        weight,
        Promise.resolve()
          .then(() => files[weight]())
          .catch(() => null),
      );
    }
    return loaded.get(weight);
  };
  return async (weights) => {
    const faces = {};
    for (const weight of weights) {
      if (!files[weight]) continue;
      const data = await load(weight);
      if (data) faces[weight] = data;
    }
    return faces;
  };
}
