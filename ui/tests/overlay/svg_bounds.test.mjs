// What a drawing may ask of the engine while it is shown: the bounds on its
// filters' numbers and the animations that would run its filters again,
// without a browser (the whole drawing is cleaned in the page's tests).
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  FILTER_BUDGET,
  animates_filter,
  applies_filter,
  bounded_filter_value,
  convolution_too_wide,
  filter_uses,
  primitive_cost,
} from "../../src/overlay/cards/svg_sanitize.js";

test("filter numbers past their bounds are held there; ordinary ones and other attributes stay", () => {
  const cases = [
    // [element, attribute, value, kept]
    ["feTurbulence", "numOctaves", "40", "6"],
    ["feTurbulence", "numOctaves", "1e9", "6"],
    ["feTurbulence", "numOctaves", "4", "4"],
    ["feTurbulence", "numOctaves", "6", "6"],
    ["feTurbulence", "baseFrequency", "0.02 400", "0.02 400"],
    ["feMorphology", "radius", "60", "10"],
    ["feMorphology", "radius", "3 90", "3 10"],
    ["feMorphology", "radius", "2.5,1", "2.5,1"],
    ["feMorphology", "operator", "dilate", "dilate"],
    ["feGaussianBlur", "stdDeviation", "4", "4"],
    ["feGaussianBlur", "stdDeviation", " 500 .5 ", " 50 .5 "],
    ["feDropShadow", "stdDeviation", "1e3", "50"],
    ["feDropShadow", "dx", "900", "900"],
    ["feOffset", "dx", "900", "900"],
    ["rect", "numOctaves", "40", "40"],
  ];
  for (const [element, attribute, value, kept] of cases) {
    assert.equal(bounded_filter_value(element, attribute, value), kept, `${element} ${attribute}="${value}"`);
  }
});

test("a convolution wider than five goes; the ordinary three and five stay", () => {
  const cases = [
    ["3", false],
    ["5 3", false],
    ["6", true],
    ["3 7", true],
    ["1e3", true],
    ["", false],
  ];
  for (const [order, wide] of cases) assert.equal(convolution_too_wide(order), wide, `order="${order}"`);
});

test("what puts a filter on an element, and an animation that does", () => {
  const applied = [
    ["filter", "url(#f)", true],
    ["FILTER", "blur(40px)", true],
    ["filter", " none ", false],
    ["style", "fill:red; filter: url(#f)", true],
    ["style", "filter:blur(9px)", true],
    ["style", "fill:red", false],
    ["style", "--no-filter-here: 1", false],
    ["style", "-webkit-filter: blur(9px)", true],
    ["style", "fil\\74 er: blur(9px)", true],
    ["style", "fi\\lter/* a */: blur(9px)", true],
    ["fill", "url(#f)", false],
  ];
  for (const [name, value, filters] of applied) assert.equal(applies_filter(name, value), filters, `${name}="${value}"`);
  assert.equal(animates_filter(" filter "), true);
  assert.equal(animates_filter("cx"), false);
  assert.equal(animates_filter(null), false);
});

test("a filter's primitives cost their passes over the area; the drawing's budget holds one heavy filter, not two", () => {
  const cases = [
    // [element, attributes, passes]
    ["feTurbulence", { numOctaves: "6" }, 6],
    ["feTurbulence", {}, 1],
    ["feMorphology", { radius: "10" }, 2],
    ["feMorphology", { radius: "2 7" }, 2],
    ["feMorphology", {}, 1],
    ["feConvolveMatrix", {}, 1],
    ["feConvolveMatrix", { order: "5" }, 3],
    ["feSpecularLighting", {}, 2],
    ["feGaussianBlur", { stdDeviation: "50" }, 1],
    ["feOffset", { dx: "4" }, 0.25],
    ["feMerge", {}, 0.25],
  ];
  for (const [element, attributes, passes] of cases) {
    assert.equal(primitive_cost(element, (name) => attributes[name] ?? null), passes, `${element} ${JSON.stringify(attributes)}`);
  }
  // The turbulence of an animated drawing at its bounds, then dilated.
  const heavy = primitive_cost("feTurbulence", () => "6") + primitive_cost("feMorphology", () => "10");
  assert.ok(heavy <= FILTER_BUDGET && 2 * heavy > FILTER_BUDGET, `${heavy} of ${FILTER_BUDGET}`);
  // A drop shadow of blur, offset, flood, composite and merge, many times.
  const shadow = 1 + 4 * 0.25;
  assert.ok(5 * shadow <= FILTER_BUDGET, `${shadow} of ${FILTER_BUDGET}`);
});

test("the filters an attribute puts on: the ids it names and its filter functions", () => {
  const cases = [
    ["filter", "url(#f)", { ids: ["f"], functions: 0 }],
    ["filter", "url( '#a' ) blur(3px) drop-shadow(1px 1px 2px red)", { ids: ["a"], functions: 2 }],
    ["style", 'fill: red; filter: url("#g")', { ids: ["g"], functions: 0 }],
    ["style", "fil\\74 er: u\\72l(#h)", { ids: ["h"], functions: 0 }],
    ["filter", "none", null],
    ["fill", "url(#f)", null],
  ];
  for (const [name, value, uses] of cases) assert.deepEqual(filter_uses(name, value), uses, `${name}="${value}"`);
});
