// A drawing's texts in the built overlay page are drawn in Kalam, though the
// drawing is an image (which sees none of the page's fonts): compared by
// pixels with the same drawing written inline in the page, in Kalam and in
// the fallback fonts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { KALAM_DRAWING, drawing_font_distances, drawing_shown } from "./drawing_font_check.mjs";
import { open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite({ policy: true });
});
after(() => suite?.close());

test("a drawing's texts are in Kalam, both weights, as the same drawing inline in the page", async () => {
  // A screen wide enough that the island "open-saved" opens stays clear of
  // the card: it would lie above the drawing.
  const overlay = await open_overlay(suite, { context: { viewport: { width: 1920, height: 1080 } } });
  await overlay.deliver("open-saved", { kind: "draw", title: "saludo", svg: KALAM_DRAWING });
  await until(() => drawing_shown(overlay.page), "the drawing's image");
  const { to_kalam, to_fallback, kalam_to_fallback } = await drawing_font_distances(overlay.page);
  assert.ok(kalam_to_fallback > 1, `Kalam and the fallback differ: ${kalam_to_fallback}`);
  assert.ok(to_kalam < kalam_to_fallback / 5, `drawn as in Kalam (${to_kalam}), not as the fallback (${to_fallback})`);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

// The weights a drawing's image carries: only those its texts write in, once.
test("a drawing carries only the Kalam weights its texts use, each once", async () => {
  const overlay = await open_overlay(suite);
  const svg = (body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 40">${body}</svg>`;
  const rows = [
    ["no text", svg('<rect width="10" height="10"/>'), []],
    ["regular", svg('<text x="1" y="20">a</text><text x="1" y="30">b</text>'), [400]],
    ["bold by style", svg('<g style="font-weight: bold"><text x="1" y="20">a</text></g>'), [700]],
    ["another font", svg('<text x="1" y="20" font-family="serif">a</text>'), []],
    ["both", KALAM_DRAWING, [400, 700]],
  ];
  const carried = [];
  for (const [name, drawing] of rows) {
    await overlay.deliver("open-saved", { kind: "draw", title: name, svg: drawing });
    await until(() => drawing_shown(overlay.page), name);
    carried.push([name, await overlay.page.evaluate(() => {
      const source = decodeURIComponent(document.querySelector(".visual-card .drawing-art").getAttribute("src"));
      return [...source.matchAll(/@font-face\{font-family:Kalam;font-style:normal;font-weight:(\d+);/g)].map((m) => Number(m[1]));
    })]);
  }
  assert.deepEqual(carried, rows.map(([name, , weights]) => [name, weights]));
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
