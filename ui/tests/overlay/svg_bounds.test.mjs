// What a drawing may ask of the engine while it is shown: the bounds on its
// filters' numbers and the animations that would run its filters again,
// without a browser (the whole drawing is cleaned in the page's tests).
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  animates_filter,
  applies_filter,
  bounded_filter_value,
  convolution_too_wide,
} from "../../src/overlay/cards/svg_sanitize.js";

test("filter numbers past their bounds are held there; ordinary ones and other attributes stay", () => {
  const cases = [
    // [element, attribute, value, kept]
    ["feTurbulence", "numOctaves", "40", "8"],
    ["feTurbulence", "numOctaves", "1e9", "8"],
    ["feTurbulence", "numOctaves", "4", "4"],
    ["feTurbulence", "numOctaves", "8", "8"],
    ["feTurbulence", "baseFrequency", "0.02 400", "0.02 400"],
    ["feMorphology", "radius", "60", "20"],
    ["feMorphology", "radius", "3 90", "3 20"],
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
