// A drawing the model wrote, made tidy for showing: no script, handler, link
// or outside fill left, a view box from its size, and the page's hand-drawn
// font when it names none. The page shows the result only as an image (which
// the engine draws with no script and no network whatever the markup holds),
// so this is care on top, not the guard. Local references (a gradient, a clip
// path by "#id") keep working.

const SVG_NS = "http://www.w3.org/2000/svg";
const REMOVED = new Set(["script", "foreignobject", "iframe", "object", "embed", "a", "use", "image", "style"]);
const ANIMATIONS = new Set(["animate", "set"]);
const LINK_NAMES = new Set(["href", "xlink:href"]);

// "url(" followed, after blanks and quotes, by anything but "#" is a fetch;
// so is an image set, which names its addresses as plain strings.
export function fetches_from_outside(value) {
  const text = String(value);
  if (/image-set\(/i.test(text)) return true;
  for (const match of text.matchAll(/url\(([\s'"]*)(.?)/gi)) {
    if (match[2] !== "#") return true;
  }
  return false;
}

function unsafe_attribute(attribute) {
  const name = attribute.name.toLowerCase();
  if (name.startsWith("on") || LINK_NAMES.has(name)) return true;
  return /javascript:/i.test(attribute.value) || fetches_from_outside(attribute.value);
}

// Elements that go with their content: the listed ones, anything outside the
// SVG namespace (an HTML image or video would load its source as soon as it
// is made), and animations that would put a link back.
function unsafe_element(node) {
  if (node.namespaceURI !== SVG_NS) return true;
  const name = node.localName.toLowerCase();
  if (REMOVED.has(name)) return true;
  if (ANIMATIONS.has(name)) {
    const target = (node.getAttribute("attributeName") ?? "").trim().toLowerCase();
    if (LINK_NAMES.has(target)) return true;
  }
  return false;
}

function positive_number(text) {
  const number = Number.parseFloat(String(text ?? ""));
  return Number.isFinite(number) && number !== 0 ? number : null;
}

const DRAWING_FONT = "Kalam, 'Segoe Print', 'Comic Sans MS', cursive";

// The cleaned SVG root, still in its own inert document, or null when the
// text is no SVG.
function clean_root(text, DOMParser) {
  const parse = (source) => new DOMParser().parseFromString(source, "image/svg+xml");
  let parsed = parse(String(text ?? ""));
  if (parsed.documentElement?.namespaceURI === null && parsed.documentElement.localName.toLowerCase() === "svg") {
    // A drawing whose author left out the namespace: the same text as SVG.
    parsed = parse(String(text).replace(/^\s*<svg\b/i, `<svg xmlns="${SVG_NS}"`));
  }
  const root = parsed.documentElement;
  if (!root || root.localName.toLowerCase() !== "svg" || parsed.getElementsByTagName("parsererror").length > 0) {
    return null;
  }
  if (root.namespaceURI !== SVG_NS) return null;
  for (const node of [...root.querySelectorAll("*")]) {
    if (node.isConnected && unsafe_element(node)) node.remove();
  }
  for (const node of [root, ...root.querySelectorAll("*")]) {
    for (const attribute of [...node.attributes]) {
      if (unsafe_attribute(attribute)) node.removeAttributeNode(attribute);
    }
  }
  if (!root.hasAttribute("viewBox")) {
    const width = positive_number(root.getAttribute("width"));
    const height = positive_number(root.getAttribute("height"));
    if (width !== null && height !== null) root.setAttribute("viewBox", `0 0 ${width} ${height}`);
  }
  root.removeAttribute("width");
  root.removeAttribute("height");
  return root;
}

// deps: DOMParser and XMLSerializer. The cleaned drawing as text for an
// image, or null when the text is no SVG. It never enters the page's
// document, where an element could start a load as soon as it is made.
export function drawing_image_text(text, { DOMParser, XMLSerializer }) {
  const root = clean_root(text, DOMParser);
  if (!root) return null;
  if (!root.hasAttribute("font-family")) root.setAttribute("font-family", DRAWING_FONT);
  return new XMLSerializer().serializeToString(root);
}

export function svg_data_url(text) {
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(String(text ?? ""));
}
