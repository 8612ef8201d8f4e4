// Costs of the visual card, run with `node bench/ui/cards_bench.mjs` (Debian's
// chromium through playwright-core, WebGL through SwiftShader; ImageMagick's
// convert for the thumbnail):
// 1. one three.js build() to its first rendered frame, in the sandboxed scene
//    frame (its content policy, the opaque origin) beside the same runtime
//    and code in a plain frame;
// 2. make_thumbnail of a 1600 x 1200 render (decode, scale to 360 wide,
//    JPEG 0.8) beside `convert -resize 360x -quality 80` on the same image.

import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { scene_srcdoc } from "../../ui/src/overlay/scene_frame.js";
import { launch_browser } from "../../ui/tests/browser/support.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const esbuild = createRequire(path.join(ui, "package.json"))("esbuild");
const RUNS = 15;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

async function bundle(options) {
  const built = await esbuild.build({ bundle: true, minify: true, write: false, target: ["chrome102"], logLevel: "warning", absWorkingDir: ui, ...options });
  return built.outputFiles[0].text;
}

// A model of 60 meshes with labels; the first frame callback waits for the
// next frame (the first one rendered) and tells the parent.
const CODE = `
function build(THREE, scene, api) {
  const material = new THREE.MeshStandardMaterial({ color: 0x3d7bd9, metalness: 0.3, roughness: 0.5 });
  for (let i = 0; i < 60; i++) {
    const mesh = new THREE.Mesh(new THREE.TorusKnotGeometry(0.3, 0.1, 96, 12), material);
    mesh.position.set((i % 10) - 4.5, Math.floor(i / 10) - 2.5, 0);
    scene.add(mesh);
    if (i % 8 === 0) api.label(mesh, "pieza " + i);
  }
  let told = false;
  api.onFrame(() => {
    if (told) return;
    told = true;
    requestAnimationFrame(() => parent.postMessage("first-frame", "*"));
  });
}`;

async function scene_timing(page, runtime) {
  const sandboxed = scene_srcdoc(runtime, CODE);
  const plain = sandboxed.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, "");
  const time = (srcdoc, sandbox) =>
    page.evaluate(
      ([doc, boxed]) =>
        new Promise((resolve) => {
          document.body.replaceChildren();
          const frame = document.createElement("iframe");
          frame.style.cssText = "width: 960px; height: 620px; border: 0";
          if (boxed) frame.setAttribute("sandbox", "allow-scripts");
          const began = performance.now();
          window.onmessage = (event) => {
            if (event.data === "first-frame") resolve(performance.now() - began);
          };
          frame.srcdoc = doc;
          document.body.appendChild(frame);
        }),
      [srcdoc, sandbox],
    );
  await time(plain, false);
  await time(sandboxed, true);
  const ours = [];
  const theirs = [];
  for (let i = 0; i < RUNS; i++) {
    ours.push(await time(sandboxed, true));
    theirs.push(await time(plain, false));
  }
  return { sandboxed: median(ours), plain: median(theirs) };
}

async function thumbnail_timing(page, image_file) {
  const helper = await bundle({
    stdin: {
      contents: `import { make_thumbnail } from "./src/overlay/visual.js";
        window.thumbnail = (source) => make_thumbnail(source, { window, document });`,
      resolveDir: ui,
      loader: "js",
    },
    format: "iife",
  });
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: helper });
  const source = "data:image/png;base64," + readFileSync(image_file).toString("base64");
  const folder = path.dirname(image_file);
  const ours = [];
  const theirs = [];
  let width = 0;
  for (let i = 0; i <= RUNS; i++) {
    const run = await page.evaluate(async (data) => {
      const began = performance.now();
      const jpeg = await window.thumbnail(data);
      const took = performance.now() - began;
      const image = new Image();
      image.src = jpeg;
      await image.decode();
      return { took, width: image.naturalWidth };
    }, source);
    const began = performance.now();
    const convert = spawnSync("convert", [image_file, "-resize", "360x", "-quality", "80", path.join(folder, "thumb.jpg")]);
    const took = performance.now() - began;
    if (convert.status !== 0) throw new Error(`convert: ${convert.stderr}`);
    if (i === 0) continue; // warm-up
    ours.push(run.took);
    theirs.push(took);
    width = run.width;
  }
  return { ours: median(ours), convert: median(theirs), width };
}

const folder = mkdtempSync(path.join(os.tmpdir(), "velko-cards-bench-"));
const browser = await launch_browser(["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]);
try {
  const image_file = path.join(folder, "render.png");
  execFileSync("convert", ["-size", "1600x1200", "-seed", "7", "plasma:fractal", image_file]);
  const runtime = await bundle({ entryPoints: [path.join(ui, "src/scene/runtime.js")], format: "iife" });
  const page = await browser.newPage();
  await page.setContent("<!doctype html><body></body>");
  const scene = await scene_timing(page, runtime);
  console.log(`three.js build() to its first rendered frame (60 meshes, median of ${RUNS}):`);
  console.log(`  sandboxed scene frame: ${ms(scene.sandboxed)}`);
  console.log(`  plain frame:           ${ms(scene.plain)}   ratio ${(scene.sandboxed / scene.plain).toFixed(2)}x (target <= 1.3x)`);
  const thumb = await thumbnail_timing(page, image_file);
  console.log(`thumbnail of a 1600x1200 render to ${thumb.width} wide JPEG 0.8 (median of ${RUNS}):`);
  console.log(`  make_thumbnail in the page:              ${ms(thumb.ours)}`);
  console.log(`  convert -resize 360x -quality 80 (file): ${ms(thumb.convert)}   ratio ${(thumb.ours / thumb.convert).toFixed(2)}x (target <= 1.0x)`);
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
