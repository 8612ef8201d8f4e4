// Costs of the island and the drops, run with `node bench/ui/island_bench.mjs`
// (Debian's chromium through playwright-core; ImageMagick's convert):
// 1. a pasted 4000 x 3000 PNG made into the 1600 x 1200 JPEG 0.85 the model
//    gets, in the page, beside `convert -resize 1600x1600 -quality 85` on the
//    same file;
// 2. the chat view of 500 entries (read, cleaned, grouped by day, built as
//    DOM) beside JSON.parse plus a plain list of the same entries;
// 3. the drop ring's hover_drop_pill per drag-over event.

import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launch_browser } from "../../ui/tests/browser/support.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const esbuild = createRequire(path.join(ui, "package.json"))("esbuild");
const RUNS = 15;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(2)} ms`;

const helper = await esbuild.build({
  stdin: {
    contents: `
      import { create_drops, encode_pasted_image } from "./src/overlay/drops.js";
      import { render_chat_lines } from "./src/overlay/island.js";
      import { inert_later_parts } from "./src/overlay/later_parts.js";
      window.paste = (blob) => encode_pasted_image(blob, { window, document });
      window.chat_lines = (entries) => render_chat_lines(document, entries);
      window.make_drops = (entries) => {
        const island = inert_later_parts({ document }).island;
        return create_drops({
          document, window, island: () => island, text_box: () => null,
          invoke: async () => entries, relay: null,
          clock: { now: () => performance.now(), set_timeout: setTimeout, clear_timeout: clearTimeout },
          frames: { request: (fn) => requestAnimationFrame(fn) },
          overlay: { o: { state: "idle" }, show_bubble() {} },
          session: { signed_in: () => true },
          log: console,
        });
      };`,
    resolveDir: ui,
    loader: "js",
  },
  bundle: true,
  format: "iife",
  write: false,
  target: ["chrome102"],
  logLevel: "warning",
});

async function paste_timing(page, png_file, folder) {
  const bytes = readFileSync(png_file).toString("base64");
  await page.evaluate((data) => {
    const binary = atob(data);
    const array = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) array[i] = binary.charCodeAt(i);
    window.__png = new Blob([array], { type: "image/png" });
  }, bytes);
  const ours = [];
  const theirs = [];
  let size = null;
  for (let i = 0; i <= RUNS; i++) {
    const run = await page.evaluate(async () => {
      const began = performance.now();
      const out = await window.paste(window.__png);
      return { took: performance.now() - began, width: out.width, height: out.height };
    });
    const began = performance.now();
    const convert = spawnSync("convert", [png_file, "-resize", "1600x1600", "-quality", "85", path.join(folder, "out.jpg")]);
    const took = performance.now() - began;
    if (convert.status !== 0) throw new Error(`convert: ${convert.stderr}`);
    if (i === 0) continue; // warm-up
    ours.push(run.took);
    theirs.push(took);
    size = `${run.width}x${run.height}`;
  }
  return { ours: median(ours), convert: median(theirs), size };
}

async function chat_timing(page) {
  return page.evaluate((runs) => {
    const entries = [];
    const start = Date.UTC(2025, 0, 1, 9);
    for (let i = 0; i < 500; i++) {
      const user = i % 2 === 0;
      entries.push({
        role: user ? "user" : "assistant",
        text: user
          ? `¿Cómo hago la cuenta número ${i}?`
          : `Mirá, hacé **esto** paso a paso [POINT:100,200:acá] y después [CLICK:10,20] (respuesta ${i}).`,
        at: start + i * 3600000 * 2,
        ...(i % 5 === 0 ? { voice: true } : {}),
      });
    }
    const stored = JSON.stringify(entries);
    const med = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const ours = [];
    const plain = [];
    for (let r = 0; r <= runs; r++) {
      let began = performance.now();
      const list = window.chat_lines(JSON.parse(stored));
      document.body.replaceChildren(list);
      void list.offsetHeight;
      const a = performance.now() - began;
      began = performance.now();
      const simple = document.createElement("div");
      for (const entry of JSON.parse(stored)) {
        const line = document.createElement("div");
        line.textContent = entry.text;
        simple.append(line);
      }
      document.body.replaceChildren(simple);
      void simple.offsetHeight;
      const b = performance.now() - began;
      if (r === 0) continue;
      ours.push(a);
      plain.push(b);
    }
    return { ours: med(ours), plain: med(plain) };
  }, RUNS);
}

async function hover_timing(page) {
  return page.evaluate(async () => {
    const entries = [{ path: "/tmp/a.jpg", name: "a.jpg", is_dir: false, ext: "jpg", category: "imagen", bytes: 1000, folder: null }];
    const drops = window.make_drops(entries);
    await drops.handlers["drag-enter"]({ paths: ["/tmp/a.jpg"], position: { x: 640, y: 20 } });
    if (document.querySelectorAll(".drop-pill").length !== 5) throw new Error("the drop ring did not show");
    const events = 2000;
    const began = performance.now();
    for (let i = 0; i < events; i++) drops.handlers["drag-over"]({ position: { x: 400 + (i % 500), y: 10 + (i % 300) } });
    return (performance.now() - began) / events;
  });
}

const folder = mkdtempSync(path.join(os.tmpdir(), "velko-island-bench-"));
const browser = await launch_browser();
try {
  const png_file = path.join(folder, "captura.png");
  execFileSync("convert", ["-size", "4000x3000", "-seed", "7", "plasma:fractal", png_file]);
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: helper.outputFiles[0].text });
  const paste = await paste_timing(page, png_file, folder);
  console.log(`a pasted 4000x3000 PNG to a ${paste.size} JPEG 0.85 (median of ${RUNS}):`);
  console.log(`  paste_image in the page:                    ${ms(paste.ours)}`);
  console.log(
    `  convert -resize 1600x1600 -quality 85 (file): ${ms(paste.convert)}   ratio ${(paste.ours / paste.convert).toFixed(2)}x (target <= 1.0x)`,
  );
  const chat = await chat_timing(page);
  console.log(`the chat view of 500 entries (median of ${RUNS}):`);
  console.log(`  cleaned, grouped by day, DOM: ${ms(chat.ours)}`);
  console.log(`  JSON.parse and a plain list:  ${ms(chat.plain)}   ratio ${(chat.ours / chat.plain).toFixed(2)}x (target <= 3x)`);
  const hover = await hover_timing(page);
  console.log(`hover_drop_pill per drag-over (2000 events, 5 pills): ${ms(hover)} (target < 1 ms)`);
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
