// How close a shown drawing's pixels are to the same drawing written inline
// in the page in Kalam, and in the fallback fonts: shared by the page test
// and the real program's test.
import { screenshot_pixels } from "./support.mjs";

export const KALAM_DRAWING = drawing(null);
const KALAM = "Kalam, 'Segoe Print', 'Comic Sans MS', cursive";
const FALLBACK = "'Segoe Print', 'Comic Sans MS', cursive";

// Both weights of the hand-written font, on white.
function drawing(family) {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 90"${family ? ` font-family="${family}"` : ""}>` +
    '<rect width="320" height="90" fill="#fff"/>' +
    '<text x="12" y="36" font-size="28" fill="#2f2b26">Hola, ¿qué tal?</text>' +
    '<text x="12" y="76" font-size="28" font-weight="bold" fill="#2f2b26">Mirá esto</text></svg>'
  );
}

// The mean difference of two screenshots' colour channels, 0 to 255.
function difference(a, b) {
  if (a.data.length !== b.data.length) throw new Error("screenshots of different sizes");
  let sum = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 3; c += 1) sum += Math.abs(a.data[i + c] - b.data[i + c]);
  }
  return sum / ((a.data.length / 4) * 3);
}

// The same drawing written inline over the image's place, in `family`, with
// the page's fonts; nothing over it when `family` is null. Answers the
// image's box.
function cover_with(page, family) {
  return page.evaluate(
    async ([markup, family]) => {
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
        holder.firstElementChild.setAttribute("width", "100%");
        holder.firstElementChild.setAttribute("height", "100%");
        document.body.appendChild(holder);
      }
      return { x, y, width, height };
    },
    [family ? drawing(family) : "", family],
  );
}

// Whether the card shows KALAM_DRAWING's image, decoded and with its
// animations done.
export function drawing_shown(page) {
  return page.evaluate(async () => {
    const art = document.querySelector(".visual-card .drawing-art");
    if (!art?.getAttribute("src")) return false;
    await art.decode().catch(() => {});
    if (!art.complete || art.naturalWidth === 0) return false;
    await Promise.all(document.getAnimations().map((a) => a.finished));
    return true;
  });
}

// {to_kalam, to_fallback, kalam_to_fallback}: mean pixel differences of the
// shown drawing from the inline ones, and of those two from each other.
export async function drawing_font_distances(page) {
  const box = await cover_with(page, null);
  const shown = await screenshot_pixels(page, box, "disabled");
  await cover_with(page, KALAM);
  const in_kalam = await screenshot_pixels(page, box, "disabled");
  await cover_with(page, FALLBACK);
  const without = await screenshot_pixels(page, box, "disabled");
  await page.evaluate(() => document.querySelector("#inline-drawing")?.remove());
  return {
    to_kalam: difference(shown, in_kalam),
    to_fallback: difference(shown, without),
    kalam_to_fallback: difference(in_kalam, without),
  };
}
