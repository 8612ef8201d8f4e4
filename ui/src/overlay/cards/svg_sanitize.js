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

// What a drawing may ask of the engine. The overlay draws a drawing's
// filters in one go, its answers waiting meanwhile, so their work is
// bounded. A filter primitive whose work grows with a number the drawing
// gives has that number held to a bound ordinary drawings stay under (a few
// turbulence octaves, thin outlines, soft shadows); a convolution wider than
// that goes. Each use of a filter then costs its primitives' passes over the
// area it filters, and past the drawing's budget of passes the uses that
// follow go: those elements are drawn unfiltered. A drawing that filters
// anything is drawn once: its animations go, since each of their frames
// would run its filters again, as would an animation that puts a filter on.
// Other animations stay.
export const FILTER_LIMITS = {
  feturbulence: { numoctaves: 6 },
  femorphology: { radius: 10 },
  fegaussianblur: { stddeviation: 50 },
  fedropshadow: { stddeviation: 50 },
};
export const CONVOLVE_ORDER_LIMIT = 5;
export const FILTER_BUDGET = 12;
const ANIMATION_ELEMENTS = new Set(["animate", "set", "animatetransform", "animatemotion", "animatecolor"]);
const NUMBER = /[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?/gi;

const numbers_in = (text) => [...String(text ?? "").matchAll(NUMBER)].map(([number]) => Number(number));

// The value of a filter primitive's attribute as kept: every number in it
// held to that attribute's bound (the value as it is where there is none).
export function bounded_filter_value(element, attribute, value) {
  const limit = FILTER_LIMITS[String(element).toLowerCase()]?.[String(attribute).toLowerCase()];
  const text = String(value);
  if (limit === undefined) return text;
  return text.replace(NUMBER, (number) => (Number(number) > limit ? String(limit) : number));
}

// Whether a convolution's order (one or two numbers) is past the bound.
export function convolution_too_wide(order) {
  return numbers_in(order).some((number) => !(number <= CONVOLVE_ORDER_LIMIT));
}

// What one primitive costs, in passes over the filtered area, from its
// attributes (attribute(name) gives a value or null) once bounded: an
// octave of turbulence a pass, a morphology one for each 5 of its radius,
// a convolution one for each 9 of its cells, lighting two, a blur one, and
// the primitives that only move or mix what they are given a quarter.
export function primitive_cost(element, attribute) {
  const largest = (name, otherwise) => Math.max(otherwise, ...numbers_in(attribute(name)));
  switch (String(element).toLowerCase()) {
    case "feturbulence":
      return Math.max(1, Math.ceil(largest("numOctaves", 1)));
    case "femorphology":
      return Math.max(1, Math.ceil(largest("radius", 0) / 5));
    case "feconvolvematrix": {
      const [x = 3, y = x] = numbers_in(attribute("order"));
      return Math.max(1, Math.ceil((x * y) / 9));
    }
    case "fediffuselighting":
    case "fespecularlighting":
      return 2;
    case "fegaussianblur":
    case "fedropshadow":
      return 1;
    default:
      return 0.25;
  }
}

// A style's text as its parser reads the names in it: escapes decoded,
// comments gone.
function plain_css(text) {
  return String(text)
    .replace(/\\([0-9a-f]{1,6})\s?/gi, (_, hex) => String.fromCodePoint(Number.parseInt(hex, 16) || 0xfffd))
    .replace(/\\(.)/g, "$1")
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, " ");
}

// Whether an attribute puts a filter on its element: the filter attribute
// (anything but "none") or a style naming the filter property (or its
// prefixed alias), however it is spelled.
export function applies_filter(name, value) {
  const attribute = String(name).toLowerCase();
  if (attribute === "filter") return String(value).trim().toLowerCase() !== "none";
  return attribute === "style" && /(^|[;{\s])(-webkit-)?filter\s*:/i.test(plain_css(value));
}

// The filters an attribute that puts one on names: the ids it refers to
// and how many filter functions (a blur, a shadow) it holds besides.
export function filter_uses(name, value) {
  if (!applies_filter(name, value)) return null;
  const text = plain_css(value);
  const ids = [...text.matchAll(/url\(\s*['"]?\s*#([^'")\s]*)/gi)].map((match) => match[1]);
  const functions = [...text.matchAll(/([a-z-]+)\s*\(/gi)].filter((match) => match[1].toLowerCase() !== "url").length;
  return { ids, functions };
}

// Whether an animation puts a filter on or changes one.
export function animates_filter(attribute_name) {
  return String(attribute_name ?? "").trim().toLowerCase() === "filter";
}

const is_animation = (node) => ANIMATION_ELEMENTS.has(node.localName.toLowerCase());

// Each filter's primitives bounded, and what one use of it costs by its id.
function bound_primitives(nodes) {
  const costs = new Map();
  for (const filter of nodes.filter((node) => node.localName.toLowerCase() === "filter")) {
    let cost = 0;
    for (const primitive of [...filter.children]) {
      const name = primitive.localName.toLowerCase();
      if (!name.startsWith("fe")) continue;
      if (name === "feconvolvematrix" && convolution_too_wide(primitive.getAttribute("order") ?? "3")) {
        primitive.remove();
        continue;
      }
      for (const attribute of [...primitive.attributes]) {
        const kept = bounded_filter_value(name, attribute.name, attribute.value);
        if (kept !== attribute.value) primitive.setAttribute(attribute.name, kept);
      }
      cost += primitive_cost(name, (attribute) => primitive.getAttribute(attribute));
    }
    const id = filter.getAttribute("id");
    if (id !== null) costs.set(id, Math.max(cost, costs.get(id) ?? 0));
  }
  return costs;
}

function bound_filters(root) {
  const nodes = [root, ...root.querySelectorAll("*")];
  const costs = bound_primitives(nodes);
  let spent = 0;
  for (const node of nodes) {
    if (!node.isConnected) continue;
    for (const attribute of [...node.attributes]) {
      const uses = filter_uses(attribute.name, attribute.value);
      if (!uses) continue;
      const cost = uses.functions + uses.ids.reduce((sum, id) => sum + (costs.get(id) ?? 0), 0);
      if (spent + cost > FILTER_BUDGET) node.removeAttributeNode(attribute);
      else spent += cost;
    }
  }
}

function bound_animations(root) {
  const nodes = [root, ...root.querySelectorAll("*")];
  const filters = nodes.some(
    (node) =>
      node.localName.toLowerCase() === "filter" ||
      [...node.attributes].some((attribute) => applies_filter(attribute.name, attribute.value)),
  );
  for (const node of nodes) {
    if (node === root || !node.isConnected || !is_animation(node)) continue;
    if (filters || animates_filter(node.getAttribute("attributeName"))) node.remove();
  }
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
  bound_filters(root);
  bound_animations(root);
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
