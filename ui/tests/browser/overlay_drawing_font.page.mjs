// A drawing's texts in the built overlay page are drawn in Kalam, though the
// drawing is an image (which sees none of the page's fonts): compared by
// pixels with the same drawing written inline in the page, in Kalam and in
// the fallback fonts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { open_overlay, start_suite, until } from "./overlay_page.mjs";
import { screenshot_pixels } from "./support.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const DRAWING = (family) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 90"${family ? ` font-family="${family}"` : ""}>` +
  '<rect width="320" height="90" fill="#fff"/>' +
  '<text x="12" y="36" font-size="28" fill="#2f2b26">Hola, ¿qué tal?</text>' +
  '<text x="12" y="76" font-size="28" font-weight="bold" fill="#2f2b26">Mirá esto</text></svg>';
const KALAM = "Kalam, 'Segoe Print', 'Comic Sans MS', cursive";
const FALLBACK = "'Segoe Print', 'Comic Sans MS', cursive";

// The mean difference of two screenshots' colour channels, 0 to 255.
function difference(a, b) {
  assert.equal(a.data.length, b.data.length);
  let sum = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 3; c += 1) sum += Math.abs(a.data[i + c] - b.data[i + c]);
  }
  return sum / ((a.data.length / 4) * 3);
}

// The same drawing written inline over the image's place, in `family`, with
// the page's fonts; the image's box when `family` is null (nothing over it).
async function cover_with(page, family) {
  return page.evaluate(async ([markup, family]) => {
    document.querySelector("#inline-drawing")?.remove();
    const art = document.querySelector(".visual-card .drawing-art");
    const { x, y, width, height } = art.getBoundingClientRect();
    if (family) {
      await document.fonts.load("400 28px Kalam");
      await document.fonts.load("700 28px Kalam");
      const holder = document.createElement("div");
      holder.id = "inline-drawing";
      Object.assign(holder.style, {
        position: "fixed", left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px`, zIndex: 2147483647,
      });
      holder.innerHTML = markup;
      const svg = holder.firstElementChild;
      svg.setAttribute("width", "100%");
      svg.setAttribute("height", "100%");
      document.body.appendChild(holder);
    }
    return { x, y, width, height };
  }, [DRAWING(family), family]);
}

test("a drawing's texts are in Kalam, both weights, as the same drawing inline in the page", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("open-saved", { kind: "draw", title: "saludo", svg: DRAWING(null) });
  await until(
    () => overlay.page.evaluate(async () => {
      const art = document.querySelector(".visual-card .drawing-art");
      if (!art?.getAttribute("src")) return false;
      await art.decode().catch(() => {});
      return art.complete && art.naturalWidth > 0;
    }),
    "the drawing's image",
  );
  await overlay.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  const box = await cover_with(overlay.page, null);
  const shown = await screenshot_pixels(overlay.page, box, "disabled");
  await cover_with(overlay.page, KALAM);
  const in_kalam = await screenshot_pixels(overlay.page, box, "disabled");
  await cover_with(overlay.page, FALLBACK);
  const without = await screenshot_pixels(overlay.page, box, "disabled");
  const to_kalam = difference(shown, in_kalam);
  const to_fallback = difference(shown, without);
  const kalam_to_fallback = difference(in_kalam, without);
  assert.ok(kalam_to_fallback > 1, `Kalam and the fallback differ: ${kalam_to_fallback}`);
  assert.ok(to_kalam < kalam_to_fallback / 5, `drawn as in Kalam (${to_kalam}), not as the fallback (${to_fallback})`);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
