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
  const overlay = await open_overlay(suite);
  await overlay.deliver("open-saved", { kind: "draw", title: "saludo", svg: KALAM_DRAWING });
  await until(() => drawing_shown(overlay.page), "the drawing's image");
  const { to_kalam, to_fallback, kalam_to_fallback } = await drawing_font_distances(overlay.page);
  assert.ok(kalam_to_fallback > 1, `Kalam and the fallback differ: ${kalam_to_fallback}`);
  assert.ok(to_kalam < kalam_to_fallback / 5, `drawn as in Kalam (${to_kalam}), not as the fallback (${to_fallback})`);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
