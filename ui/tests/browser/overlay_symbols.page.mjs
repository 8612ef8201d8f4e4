// The symbols the pages show (the toasts' kaomoji, the chat's buttons and
// voice marks, every other symbol in the interface's texts) are drawn from
// fonts the pages bundle: a system without an emoji font, as this one, or
// without any symbol font, draws them all the same.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { START_TIME, open_overlay, start_suite, until } from "./overlay_page.mjs";

const ui_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

// The characters of `text` that the bundled Inter does not hold for sure:
// beyond Latin-1, marks and variation selectors left to their cluster.
const symbols_of = (text) => [...new Set(text)].filter((c) => c.codePointAt(0) > 0xff && !/\p{M}/u.test(c));

// What the page draws each element's symbols with that is not bundled: a
// font of the system (by the web engine's own account of the fonts it used)
// or the missing-glyph box (the symbol drawn as a character no font holds).
async function unbundled(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const probes = await page.evaluate(
    async ([s]) => {
      const found = [];
      for (const [index, element] of [...document.querySelectorAll(s)].entries()) {
        const style = getComputedStyle(element);
        const font = `${style.fontStyle} ${style.fontWeight} 32px ${style.fontFamily}`;
        for (const c of new Set(element.textContent)) {
          if (c.codePointAt(0) <= 0xff || /\p{M}/u.test(c)) continue;
          await document.fonts.load(font, c);
          const probe = document.createElement("span");
          probe.className = "symbol-probe";
          probe.style.font = font;
          probe.textContent = c;
          document.body.append(probe);
          const draw = (text) => {
            const canvas = document.createElement("canvas");
            canvas.width = canvas.height = 48;
            const context = canvas.getContext("2d");
            context.font = font;
            context.fillText(text, 4, 36);
            return [...context.getImageData(0, 0, 48, 48).data].join(",");
          };
          found.push({ element: index, symbol: c, box: draw(c) === draw("\u{10FFFD}") });
        }
      }
      return found;
    },
    [selector],
  );
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: ".symbol-probe" });
  const faults = {};
  for (const [i, probe] of probes.entries()) {
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId: nodeIds[i] });
    const system = fonts.filter((font) => !font.isCustomFont).map((font) => font.familyName);
    const name = `${probe.symbol} U+${probe.symbol.codePointAt(0).toString(16).toUpperCase()}`;
    if (probe.box) faults[name] = "box";
    else if (system.length) faults[name] = system.join(", ");
  }
  await page.evaluate(() => document.querySelectorAll(".symbol-probe").forEach((probe) => probe.remove()));
  await cdp.detach();
  return faults;
}

const TOASTS = [
  "¡acá estoy! ٩(◕‿◕)۶",
  "te escucho (◕‿◕)",
  "¡un gusto! (˶ᵔ ᵕ ᵔ˶)",
  "¡lo clavaste! (｡•̀ᴗ-)✧",
  "¿viste? (⌐■_■)",
];

test("the cursor toasts' kaomoji are drawn with the bundled fonts", async () => {
  const overlay = await open_overlay(suite);
  const faults = {};
  for (const text of TOASTS) {
    await overlay.deliver("cursor-toast", { text });
    await until(async () => (await overlay.page.textContent(".cursor-toast:not(.leaving)").catch(() => "")) === text, text);
    Object.assign(faults, await unbundled(overlay.page, ".cursor-toast:not(.leaving)"));
    await overlay.page.evaluate(() => document.querySelector(".cursor-toast").remove());
  }
  assert.deepEqual(faults, {});
  await overlay.close();
});

test("the island chat's voice button, send arrow and voice marks are drawn with the bundled fonts", async () => {
  const log = [
    { role: "user", text: "¿qué hora es?", at: START_TIME - 60000, voice: true },
    { role: "assistant", text: "Son las doce.", at: START_TIME - 60000, voice: true },
  ];
  const overlay = await open_overlay(suite, { storage: { "historial-chat": JSON.stringify(log) } });
  const move = () => overlay.deliver("cursor-moved", { x: 640, y: 7, mx: 640, my: 7, down: false });
  await move();
  await overlay.page.clock.runFor(650);
  await move();
  await until(() => overlay.page.evaluate(() => Boolean(document.querySelector('.island-home button[title="Chat"]'))), "home");
  await overlay.page.click('.island-home button[title="Chat"]');
  await until(async () => (await overlay.page.locator(".chat-line").count()) === 2, "the chat view");
  const shown = await overlay.page.$$eval(".chat-voice, .chat-send, .chat-line small", (all) => all.map((e) => e.textContent).join(""));
  assert.ok(shown.includes("🔊") && shown.includes("🎤"), shown);
  assert.deepEqual(await unbundled(overlay.page, ".chat-voice, .chat-send, .chat-line small"), {});
  await overlay.close();
});

test("the visual card's buttons (a reopened drawing's Guardado ✓) are drawn with the bundled fonts", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("open-saved", { kind: "draw", title: "casa", svg: '<svg viewBox="0 0 10 10"><rect width="5" height="5"/></svg>' });
  await until(async () => (await overlay.page.textContent(".visual-save").catch(() => "")) === "Guardado ✓", "the card");
  assert.deepEqual(await unbundled(overlay.page, ".visual-header button"), {});
  await overlay.close();
});

// Every symbol written in the interface's sources, drawn with the pages'
// font stack.
function source_symbols() {
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(js|html|css)$/.test(entry.name)) files.push(full);
    }
  };
  walk(path.join(ui_root, "src"));
  walk(path.join(ui_root, "pages"));
  return symbols_of(files.map((file) => readFileSync(file, "utf8")).join("")).sort();
}

test("every symbol in the interface's texts is drawn with the bundled fonts", async () => {
  const overlay = await open_overlay(suite);
  const symbols = source_symbols();
  assert.ok(symbols.length > 20, symbols.join(""));
  await overlay.page.evaluate((text) => {
    const holder = document.createElement("div");
    holder.className = "all-symbols";
    holder.textContent = text;
    document.body.append(holder);
  }, symbols.join(""));
  assert.deepEqual(await unbundled(overlay.page, ".all-symbols"), {});
  await overlay.close();
});
