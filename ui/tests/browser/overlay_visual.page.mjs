// The visual card on the built overlay page, with the fake relay answering
// and the page's clock run by the test: note boards streamed, drawings
// cleaned, generated images, saving, and 3-D scenes in their sandboxed frame
// (WebGL through SwiftShader).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { drive, drive_voice_turn, open_overlay, start_suite, until } from "./overlay_page.mjs";
import { FETCHING_DRAWINGS } from "../overlay/fixtures/fetching_drawings.mjs";

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), "../overlay/fixtures");

let suite;
before(async () => {
  suite = await start_suite({ browser_args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"] });
});
after(() => suite?.close());

const answer = (text, extra = {}) => ({ sse: [{ delta: text }], ...extra });

// Ten boxes in a row, each labelled with the number the model likes to put
// in front; a string holding a closing script tag must not end the code.
const SCENE_CODE = `
function build(THREE, scene, api) {
  const closing = "</script><b>no</b>" + "</SCRIPT>";
  for (let i = 0; i < 10; i++) {
    const mesh = new THREE.Mesh(new THREE.BoxGeometry(0.8, 0.8 + i * 0.1, 0.8),
      new THREE.MeshStandardMaterial({ color: 0x3d7bd9 }));
    mesh.position.set(i * 1.2 - 5.4, 0, 0);
    scene.add(mesh);
    api.label(mesh, (i + 1) + ". Pieza " + (i + 1));
  }
  api.onFrame((t) => { scene.rotation.y = closing.length > 0 ? t * 0.1 : 0; });
}`;

const visual = (overlay) =>
  overlay.page.evaluate(() => {
    const card = document.querySelector(".visual-card");
    if (!card) return null;
    return {
      classes: card.className,
      title: card.querySelector(".visual-title").textContent,
      save: card.querySelector(".visual-save").textContent,
      save_disabled: card.querySelector(".visual-save").disabled,
      body: card.querySelector(".visual-body").textContent,
    };
  });

// A chunk of the bundle the page loads on first use (named `stem`-hash.js),
// held back until release(): none of it was loaded at the page's start.
async function hold_chunk(overlay, stem) {
  const loaded = await overlay.page.evaluate(
    (name) => performance.getEntriesByType("resource").some((entry) => entry.name.includes(`/assets/${name}-`)),
    stem,
  );
  assert.equal(loaded, false, `the page starts without ${stem}`);
  const requested = [];
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await overlay.page.route(new RegExp(`/assets/${stem}-[^/]*\\.js$`), async (route) => {
    requested.push(route.request().url());
    await held;
    await route.continue();
  });
  return { requested, release };
}

async function scene_turn(overlay, text = "[SCENE:turbina]una turbina con sus partes[/SCENE]") {
  suite.relay.script("/chat", answer(text));
  await drive_voice_turn(overlay);
}

// The frame the scene's code runs in: the sandboxed one its host writes.
const scene_code_frame = (overlay) => overlay.page.frames().find((f) => f.parentFrame() && f.parentFrame() !== overlay.page.mainFrame());

const scene_ready = (overlay) =>
  drive(
    overlay.page,
    () => overlay.page.evaluate(() => Boolean(document.querySelector(".visual-card.scene .scene-frame")) &&
      !document.querySelector(".visual-card.scene .scene-status")),
    "the scene ready",
  );

test("a scene: the code runs in the sandboxed frame and ten labels give eight tags", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await scene_ready(overlay);
  const frame = scene_code_frame(overlay);
  const tags = await frame.evaluate(() => [...document.querySelectorAll(".tag")].map((tag) => tag.textContent));
  assert.deepEqual(tags, Array.from({ length: 8 }, (_, i) => `${i + 1} · Pieza ${i + 1}`));
  const host = await overlay.page.evaluate(() => document.querySelector(".scene-frame").title);
  assert.equal(host, "modelo 3D");
  const attributes = await frame.parentFrame().evaluate(() => {
    const element = document.querySelector("iframe");
    return { sandbox: element.getAttribute("sandbox"), title: element.title };
  });
  assert.deepEqual(attributes, { sandbox: "allow-scripts", title: "modelo 3D" });
  assert.deepEqual(suite.relay.requests("/scene")[0].body, { brief: "una turbina con sus partes" });
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a scene whose frames come tells the core at its host's beats that it draws", async () => {
  const overlay = await open_overlay(suite);
  const drawing = async () =>
    (await overlay.calls_of("event|emit")).filter((call) => call.args.event === "scene-drawing").length;
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await scene_ready(overlay);
  await drive(overlay.page, async () => (await drawing()) >= 2, "the scene drawing, said twice");
  // Closed, it says nothing more.
  await overlay.page.click(".visual-close");
  const said = await drawing();
  await overlay.page.clock.runFor(3000);
  assert.equal(await drawing(), said);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("the 3-D runtime comes with the first scene card, and a frame that asked for it before it came still shows", async () => {
  const overlay = await open_overlay(suite, {
    init: () => {
      if (window.top !== window) return;
      window.addEventListener("message", (event) => {
        if (event.data?.type === "waiting") window.__scene_waiting = true;
      });
    },
  });
  const runtime = await hold_chunk(overlay, "scene-runtime");
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await drive(overlay.page, () => overlay.page.evaluate(() => window.__scene_waiting === true), "the frame asking for the scene");
  await until(() => runtime.requested.length === 1, "the runtime asked for");
  assert.ok(await overlay.page.evaluate(() => Boolean(document.querySelector(".visual-card.scene .scene-status"))));
  runtime.release();
  await scene_ready(overlay);
  const tags = await scene_code_frame(overlay).evaluate(() => document.querySelectorAll(".tag").length);
  assert.equal(tags, 8);
  assert.equal(runtime.requested.length, 1);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

// What the scene's frame answers to each focus, kept in the page.
const record_focused = (overlay) =>
  overlay.page.evaluate(() => {
    window.__focused = [];
    window.addEventListener("message", (event) => {
      if (event.data?.type === "focused") window.__focused.push(event.data);
    });
  });

// A turn answering [FOCUS:2]: the frame finds the part, and the buddy flies
// to the frame's origin plus the part's point.
async function flies_to_part_two(overlay) {
  suite.relay.script("/chat", answer("Esta es la pieza dos. [FOCUS:2]"));
  const seen = [];
  await drive_voice_turn(overlay, {
    watch: async () => {
      const transform = await overlay.page.evaluate(() => document.querySelector("#buddy").style.transform);
      const [, x, y] = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(transform) ?? [];
      if (x !== undefined) seen.push({ x: Number(x), y: Number(y) });
    },
  });
  const expected = await overlay.page.evaluate(() => {
    const point = window.__focused.at(-1);
    const rect = document.querySelector(".scene-frame").getBoundingClientRect();
    return point?.found ? { x: rect.left + point.x, y: rect.top + point.y } : null;
  });
  assert.ok(expected, "the frame found part 2");
  assert.ok(
    seen.some((p) => Math.abs(p.x - expected.x) < 0.01 && Math.abs(p.y - expected.y) < 0.01),
    `${JSON.stringify(expected)} not among ${JSON.stringify(seen.slice(-3))}`,
  );
}

test("[FOCUS:9] of eight parts leaves the buddy; [FOCUS:2] flies it to the frame's origin plus the part's point", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await scene_ready(overlay);
  await record_focused(overlay);
  let pointing = false;
  suite.relay.script("/chat", answer("Esa no existe. [FOCUS:9]"));
  await drive_voice_turn(overlay, {
    watch: async () => {
      pointing ||= (await overlay.state()) === "pointing";
    },
  });
  assert.deepEqual(await overlay.page.evaluate(() => window.__focused), [{ source: "scene-runtime", type: "focused", found: false }]);
  assert.equal(pointing, false);
  assert.equal(suite.relay.requests("/chat").at(-1).body.openScene.parts.length, 8);

  await flies_to_part_two(overlay);
  const tags = scene_code_frame(overlay);
  assert.deepEqual(
    await tags.evaluate(() => [...document.querySelectorAll(".tag")].map((tag) => tag.className)).then((c) => c.slice(0, 3)),
    ["tag dimmed", "tag focused", "tag dimmed"],
  );
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("[FOCUS:2] of a scene whose software rasteriser never finishes its last frame still flies the buddy to the part", async () => {
  // In the scene's own frame (below its host's), the rasteriser stays busy
  // with whatever frame it was given: the runtime draws no other.
  const overlay = await open_overlay(suite, {
    init: () => {
      if (window.top === window || window.parent === window.top) return;
      const TIMEOUT_EXPIRED = 0x911b;
      WebGL2RenderingContext.prototype.clientWaitSync = () => TIMEOUT_EXPIRED;
    },
  });
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await scene_ready(overlay);
  await record_focused(overlay);
  await flies_to_part_two(overlay);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("/scene slower than 3 minutes fails the card; Probar de nuevo asks again and a nested frame's ready is ignored", async () => {
  const overlay = await open_overlay(suite);
  // A frame nested in the scene's posts "ready" to the top; the scene's
  // own runtime starts only once it has.
  const nested = `
const start = window.runScene;
window.runScene = (build) => window.addEventListener("message", (event) => event.data === "go" && start(build));
const nested = document.createElement("iframe");
nested.srcdoc = '<script>top.postMessage({ source: "scene-runtime", type: "ready", parts: ["falso"], meshes: 0 }, "*");' +
  'parent.postMessage("go", "*");<' + '/script>';
document.body.appendChild(nested);
${SCENE_CODE}`;
  suite.relay.script("/scene", [{ delay_ms: 4000, json: { code: SCENE_CODE } }, { json: { code: nested } }]);
  await scene_turn(overlay);
  await drive(overlay.page, async () => (await visual(overlay))?.body === "armando el modelo 3D…", "the first status");
  await overlay.page.clock.runFor(5000);
  assert.equal((await visual(overlay)).body, "armando el modelo 3D… 5 s");
  await overlay.page.clock.runFor(176000);
  assert.equal((await visual(overlay)).body, "No pude armar el modelo esta vez. Probar de nuevo");
  await overlay.page.click(".scene-retry");
  await scene_ready(overlay).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await visual(overlay))}`);
  });
  assert.equal(suite.relay.requests("/scene").length, 2);
  assert.match(
    JSON.parse(await overlay.storage("conversacion")).items.at(-1).text,
    /^\(te mostré un modelo 3D de turbina con estas partes numeradas: Pieza 1, /,
    "the scene's line is kept at once, for a reload before the next turn",
  );
  suite.relay.script("/chat", answer("Listo."));
  await drive_voice_turn(overlay);
  const open_scene = suite.relay.requests("/chat").at(-1).body.openScene;
  assert.equal(open_scene.title, "turbina");
  assert.deepEqual(open_scene.parts, Array.from({ length: 8 }, (_, i) => `Pieza ${i + 1}`));
  assert.match(suite.relay.requests("/chat").at(-1).body.history.map((item) => item.text).join("\n"),
    /\(te mostré un modelo 3D de turbina con estas partes numeradas: Pieza 1, Pieza 2, .*Pieza 8\)/);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

// What the compositor moves without painting again: a loading card that
// animated anything else had the page's thread paint it every frame, which
// in software held the overlay's answers back by a fifth of a second each.
const COMPOSITED = new Set(["transform", "opacity"]);
const KEYFRAME_FIELDS = new Set(["offset", "computedOffset", "easing", "composite"]);

test("while a scene loads, its card animates only what is composited", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/scene", { delay_ms: 4000, json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await drive(overlay.page, async () => (await visual(overlay))?.body === "armando el modelo 3D…", "the first status");
  const painted = () =>
    overlay.page.evaluate((fields) => {
      const loading = document.querySelector(".visual-body.loading");
      return {
        loading: Boolean(loading),
        animated: document.getAnimations()
          .filter((animation) => animation.effect.getTiming().iterations === Infinity)
          .flatMap((animation) => animation.effect.getKeyframes().flatMap(Object.keys))
          .filter((key) => !fields.includes(key)),
      };
    }, [...KEYFRAME_FIELDS]);
  const scene = await painted();
  assert.equal(scene.loading, true);
  assert.ok(scene.animated.length > 0, "the loading card shimmers");
  assert.deepEqual(scene.animated.filter((key) => !COMPOSITED.has(key)), []);
  await overlay.page.clock.runFor(5000);
  await overlay.close();
});

test("a scene that keeps making frames, in its document or inside them, is ended once it passes a few", async () => {
  const overlay = await open_overlay(suite);
  // Three frames at a time, each holding two of its own.
  const framing = `${SCENE_CODE}
const grow = () => {
  for (let i = 0; i < 3; i++) {
    const outer = document.createElement("iframe");
    outer.srcdoc = "<iframe></iframe><iframe></iframe>";
    document.body.appendChild(outer);
  }
};
setTimeout(() => setInterval(grow, 50), 200);`;
  suite.relay.script("/scene", { json: { code: framing } });
  await scene_turn(overlay);
  await scene_ready(overlay);
  await drive(overlay.page, async () => (await visual(overlay))?.body === "No pude armar el modelo esta vez. Probar de nuevo",
    "the card's failure text");
  assert.equal(await overlay.page.evaluate(() => document.querySelectorAll(".visual-card.scene iframe").length), 0);
  await overlay.close();
});

test("Guardar on a scene sends its code and a snapshot; reopened, it shows its model without /scene and is already saved", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("save_visual", null);
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay, "[SCENE:guardada]una turbina con sus partes[/SCENE]");
  await scene_ready(overlay);
  await overlay.page.click(".visual-save");
  // The snapshot comes from the frame in real time while the page's own clock
  // stands still, so a slow frame cannot run out the page's wait for it.
  await until(async () => (await visual(overlay)).save === "Guardado ✓", "the save");
  const [{ args }] = await overlay.calls_of("save_visual");
  assert.deepEqual(args.item, {
    kind: "scene",
    title: "guardada",
    code: SCENE_CODE,
    parts: Array.from({ length: 8 }, (_, i) => `Pieza ${i + 1}`),
  });
  assert.match(args.thumbnail, /^data:image\/jpeg;base64,/);

  await overlay.deliver("open-saved", args.item);
  await scene_ready(overlay);
  assert.equal((await visual(overlay)).title, "guardada");
  assert.equal(suite.relay.requests("/scene").length, 1);
  assert.deepEqual([(await visual(overlay)).save, (await visual(overlay)).save_disabled], ["Guardado ✓", true]);
  await overlay.page.click(".visual-save", { force: true });
  await overlay.page.clock.runFor(500);
  assert.equal((await overlay.calls_of("save_visual")).length, 1);
  await overlay.deliver("open-saved", null);
  assert.equal(await visual(overlay), null);
  await overlay.close();
});

test("snapshots a scene sends unasked never reach the page; Guardar's ask still gets its one", async () => {
  const overlay = await open_overlay(suite, {
    init: () => {
      if (window.top !== window) return;
      window.__snapshots = 0;
      window.addEventListener("message", (event) => {
        if (event.data?.type === "snapshot") window.__snapshots += 1;
      });
    },
  });
  await overlay.script("save_visual", null);
  const unasked = `${SCENE_CODE}
window.__sent = 0;
const canvas = document.createElement("canvas");
canvas.width = canvas.height = 4;
const image = canvas.toDataURL("image/png");
setInterval(() => {
  window.__sent += 1;
  parent.postMessage({ source: "scene-runtime", type: "snapshot", image }, "*");
}, 100);`;
  suite.relay.script("/scene", { json: { code: unasked } });
  await scene_turn(overlay, "[SCENE:insistente]una turbina con sus partes[/SCENE]");
  await scene_ready(overlay);
  const frame = scene_code_frame(overlay);
  const sent = () => frame.evaluate(() => window.__sent);
  await drive(overlay.page, async () => (await sent()) >= 10, "ten snapshots sent unasked");
  assert.equal(await overlay.page.evaluate(() => window.__snapshots), 0, "no unasked snapshot reached the page");
  assert.equal((await visual(overlay)).body.includes("No pude armar"), false, "the scene goes on");
  await overlay.page.click(".visual-save");
  await until(async () => (await visual(overlay)).save === "Guardado ✓", "the save");
  const [{ args }] = await overlay.calls_of("save_visual");
  assert.match(args.thumbnail, /^data:image\/jpeg;base64,/);
  const before = await sent();
  await drive(overlay.page, async () => (await sent()) >= before + 10, "ten more sent unasked");
  assert.equal(await overlay.page.evaluate(() => window.__snapshots), 1, "one answer for the one ask");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

// A drawing of an answer saved with Guardar: what save_visual was given.
async function save_drawing(overlay, title, svg) {
  await overlay.script("save_visual", null);
  suite.relay.script("/chat", answer(`Mirá. [DRAW:${title}]${svg}[/DRAW]`));
  await drive_voice_turn(overlay);
  await until(async () => (await visual(overlay))?.save_disabled === false, "the drawing saveable");
  await overlay.page.click(".visual-save");
  await until(async () => (await visual(overlay)).save === "Guardado ✓", "the save");
  const [{ args }] = await overlay.calls_of("save_visual");
  return args;
}

test("Guardar on a drawing of an answer stores its svg with the drawing as its thumbnail", async () => {
  const overlay = await open_overlay(suite);
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="30" height="10"/></svg>';
  const args = await save_drawing(overlay, "caja", svg);
  assert.deepEqual(args.item, { kind: "draw", title: "caja", svg });
  assert.match(args.thumbnail, /^data:image\/svg\+xml;charset=utf-8,/);
  await overlay.close();
});

test("Guardar on a drawing that filters stores the drawing as given and a thumbnail held to the same bounds as the card", async () => {
  const overlay = await open_overlay(suite);
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 300"><filter id="f"><feTurbulence numOctaves="40">' +
    '<animate attributeName="seed" values="1;999" dur="1s" repeatCount="indefinite"/></feTurbulence>' +
    '<feMorphology radius="60"/></filter><rect width="400" height="300" filter="url(#f)"/></svg>';
  const args = await save_drawing(overlay, "ruido", svg);
  assert.equal(args.item.svg, svg);
  const shown = await overlay.page.evaluate((url) => {
    const source = decodeURIComponent(url.slice("data:image/svg+xml;charset=utf-8,".length));
    const root = new DOMParser().parseFromString(source, "image/svg+xml").documentElement;
    return [...root.querySelectorAll("*")].map((e) => [e.localName, e.getAttribute("numOctaves") ?? e.getAttribute("radius") ?? ""].join(" ").trim());
  }, args.thumbnail);
  assert.deepEqual(shown, ["filter", "feTurbulence 6", "feMorphology 10", "rect"]);
  await overlay.close();
});

test("a reopened drawing or image shows that it is saved, and Guardar makes no second copy", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("save_visual", null);
  const image = await page_png(overlay, 40, 30);
  const items = [
    { kind: "draw", title: "casa", svg: '<svg viewBox="0 0 10 10"><rect width="5" height="5"/></svg>' },
    { kind: "render", title: "una casa", image, labels: [{ x: 20, y: 30, text: "techo" }] },
  ];
  const shown = {};
  for (const item of items) {
    await overlay.deliver("open-saved", item);
    await until(async () => (await visual(overlay))?.title === item.title, item.kind);
    await overlay.page.clock.runFor(500);
    await overlay.page.click(".visual-save", { force: true });
    await overlay.page.clock.runFor(500);
    const { save, save_disabled } = await visual(overlay);
    shown[item.kind] = { save, save_disabled };
  }
  const saved = { save: "Guardado ✓", save_disabled: true };
  assert.deepEqual(shown, { draw: saved, render: saved });
  assert.equal((await overlay.calls_of("save_visual")).length, 0);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a note board streamed piece by piece, twice, draws each element once", async () => {
  const text = readFileSync(path.join(fixtures, "note_answer.txt"), "utf8");
  const overlay = await open_overlay(suite);
  await overlay.script("save_visual", null);
  const shapes = () =>
    overlay.page.evaluate(() => ({
      cards: document.querySelectorAll(".note-board > g").length,
      parts: document.querySelectorAll(".note-board > g > g > g > g, .note-board > g > g > g > text").length,
      pending: document.querySelectorAll(".note-board .pending").length,
    }));
  for (let round = 0; round < 2; round++) {
    suite.relay.script("/chat", { sse: [...text].reduce((pieces, ch, i) => {
      if (i % 9 === 0) pieces.push({ delta: "" });
      pieces.at(-1).delta += ch;
      return pieces;
    }, []) });
    await drive_voice_turn(overlay);
    await drive(overlay.page, async () => !(await visual(overlay)).save_disabled, "the board saveable");
    // 2 cards; 9 shapes and a text on the first (the flow's arrows among
    // them), a base line, 3 bars, 3 names, ring, check, triangle and line on
    // the second, and 9 labels (3 shapes', the flow's 3, the bars' values).
    assert.deepEqual(await shapes(), { cards: 2, parts: 10 + 10 + 9, pending: 0 });
  }
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a note board's code comes with the first note, and what streamed before it came is all drawn", async () => {
  const text = readFileSync(path.join(fixtures, "note_answer.txt"), "utf8");
  const overlay = await open_overlay(suite);
  await overlay.script("save_visual", null);
  const code = await hold_chunk(overlay, "note_board");
  suite.relay.script("/chat", { sse: [{ delta: text.slice(0, 200) }, { delta: text.slice(200) }] });
  await drive_voice_turn(overlay);
  await until(() => code.requested.length === 1, "the board's code asked for");
  assert.equal((await visual(overlay)).title, "Cómo se hace el pan");
  code.release();
  await drive(overlay.page, async () => !(await visual(overlay)).save_disabled, "the board saveable");
  const shapes = await overlay.page.evaluate(() => ({
    cards: document.querySelectorAll(".note-board > g").length,
    parts: document.querySelectorAll(".note-board > g > g > g > g, .note-board > g > g > g > text").length,
    pending: document.querySelectorAll(".note-board .pending").length,
  }));
  assert.deepEqual(shapes, { cards: 2, parts: 10 + 10 + 9, pending: 0 });
  assert.equal(code.requested.length, 1);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a drawing, shown as an image, loses its script, handlers, links and outside fills but keeps its shapes; an html root shows as an image too", async () => {
  const overlay = await open_overlay(suite);
  const outside = `${suite.relay.url}/x`;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100" onload="top.__ran=1">` +
    `<defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient></defs>` +
    `<script>top.__ran = 2</script>` +
    `<rect x="10" y="10" width="80" height="80" fill="url(${outside})" onclick="top.__ran=3"/>` +
    `<circle cx="150" cy="50" r="30" fill="url( '#g')" style="background: url('${outside}')"/>` +
    `<a href="javascript:top.__ran=4"><text x="5" y="95">enlace</text></a>` +
    `<image href="${outside}" width="10" height="10"/><use xlink:href="${outside}#a"/>` +
    `<filter id="f"><feImage href="${outside}"><set attributeName="href" to="${outside}"/></feImage></filter>` +
    `<h:img xmlns:h="http://www.w3.org/1999/xhtml" src="${outside}"/>` +
    `<ellipse cx="5" cy="5" rx="2" ry="2" fill="image-set('${outside}' 1x)"/>` +
    `<path d="M0 0 L10 10" stroke="black"/></svg>`;
  suite.relay.script("/chat", answer(`Mirá. [DRAW:la casa]${svg}[/DRAW]`));
  await drive_voice_turn(overlay);
  const drawn = await overlay.page.evaluate(() => {
    // Shown as an image: what it draws is the cleaned text of its address.
    const holder = document.querySelector(".visual-card .drawing-art");
    const source = decodeURIComponent(holder.getAttribute("src").slice("data:image/svg+xml;charset=utf-8,".length));
    const root = new DOMParser().parseFromString(source, "image/svg+xml").documentElement;
    return {
      role: holder.localName,
      label: holder.getAttribute("alt"),
      elements: [...root.querySelectorAll("*")].map((e) => e.localName),
      attributes: [root, ...root.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((a) => a.name)),
      view_box: root.getAttribute("viewBox"),
      circle_fill: root.querySelector("circle").getAttribute("fill"),
      ellipse_fill: root.querySelector("ellipse").getAttribute("fill"),
      ran: window.__ran ?? null,
      live: holder.querySelectorAll("*").length,
    };
  });
  assert.deepEqual(drawn.elements, ["defs", "linearGradient", "stop", "rect", "circle", "filter", "feImage", "ellipse", "path"]);
  assert.equal(drawn.role, "img");
  assert.equal(drawn.label, "la casa");
  assert.equal(drawn.live, 0);
  assert.equal(drawn.view_box, "0 0 200 100");
  assert.equal(drawn.circle_fill, "url( '#g')");
  assert.equal(drawn.ellipse_fill, null);
  assert.ok(!drawn.attributes.some((name) => name.startsWith("on") || name.endsWith("href") || name === "style"), drawn.attributes.join());
  assert.ok(drawn.attributes.includes("font-family"), "the hand-drawn font by default");
  assert.equal(drawn.ran, null);
  // The page settles its images and styles; nothing went to the relay's /x.
  await overlay.page.clock.runFor(500);
  assert.deepEqual(
    await overlay.page.evaluate(() => performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/x")).length),
    0,
  );
  assert.deepEqual(suite.relay.requests("/x"), []);

  suite.relay.script("/chat", answer("[DRAW:página]<svg><html><body>no</body></html>[/DRAW]"));
  await drive_voice_turn(overlay);
  suite.relay.script("/chat", answer('[DRAW:página]<svg xmlns="http://www.w3.org/1999/xhtml"><p>no</p></svg>[/DRAW]'));
  await drive_voice_turn(overlay);
  const shown = await overlay.page.evaluate(() => {
    const art = document.querySelector(".visual-card .drawing-art");
    return { tag: art.localName, src: art.getAttribute("src")?.slice(0, 26) };
  });
  assert.deepEqual(shown, { tag: "img", src: "data:image/svg+xml;charset" });
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a drawing's filters are held to their bounds and a drawing that filters keeps no animation; others keep theirs", async () => {
  const overlay = await open_overlay(suite);
  const svg_ns = 'xmlns="http://www.w3.org/2000/svg"';
  const spin = '<animateTransform attributeName="transform" type="rotate" values="0;360" dur="2s" repeatCount="indefinite"/>';
  const drawings = [
    [
      "turbulence that changes every frame",
      `<svg ${svg_ns} viewBox="0 0 400 300"><filter id="f"><feTurbulence baseFrequency="0.02" numOctaves="40">` +
        '<animate attributeName="seed" values="1;999" dur="1s" repeatCount="indefinite"/></feTurbulence>' +
        '<feMorphology operator="dilate" radius="60"/></filter><rect width="400" height="300" filter="url(#f)"/></svg>',
    ],
    [
      "a filtered group whose shape moves",
      `<svg ${svg_ns} viewBox="0 0 100 100"><filter id="s"><feGaussianBlur stdDeviation="900"/>` +
        '<feConvolveMatrix order="9" kernelMatrix="1"/><feDropShadow stdDeviation="4"/></filter>' +
        `<g filter="url(#s)"><rect width="50" height="50">${spin}</rect></g></svg>`,
    ],
    [
      "a blur put on by an animation",
      `<svg ${svg_ns} viewBox="0 0 100 100"><rect width="50" height="50">` +
        '<set attributeName="filter" to="blur(40px)"/><animate attributeName="x" values="0;50" dur="1s"/></rect></svg>',
    ],
    ["a spinning square, no filter", `<svg ${svg_ns} viewBox="0 0 100 100"><rect width="50" height="50">${spin}</rect></svg>`],
    [
      "three heavy filters",
      `<svg ${svg_ns} viewBox="0 0 100 100">` +
        [1, 2, 3]
          .map((i) => `<filter id="t${i}"><feTurbulence numOctaves="6"/><feMorphology radius="10"/></filter><rect width="9" filter="url(#t${i})"/>`)
          .join("") +
        "</svg>",
    ],
  ];
  const cleaned = [];
  for (const [title, svg] of drawings) {
    await overlay.deliver("open-saved", { kind: "draw", title, svg });
    await drive(
      overlay.page,
      () => overlay.page.evaluate((t) => document.querySelector(".visual-card .visual-title")?.textContent === t, title),
      title,
    );
    cleaned.push(
      await overlay.page.evaluate(() => {
        const holder = document.querySelector(".visual-card .drawing-art");
        const source = decodeURIComponent(holder.getAttribute("src").slice("data:image/svg+xml;charset=utf-8,".length));
        const root = new DOMParser().parseFromString(source, "image/svg+xml").documentElement;
        return [...root.querySelectorAll("*")].map((e) =>
          [e.localName, ...["numOctaves", "radius", "stdDeviation", "filter"].filter((a) => e.hasAttribute(a)).map((a) => `${a}=${e.getAttribute(a)}`)].join(" "),
        );
      }),
    );
  }
  assert.deepEqual(cleaned, [
    ["filter", "feTurbulence numOctaves=6", "feMorphology radius=10", "rect filter=url(#f)"],
    ["filter", "feGaussianBlur stdDeviation=50", "feDropShadow stdDeviation=4", "g filter=url(#s)", "rect"],
    ["rect", "animate"],
    ["rect", "animateTransform"],
    [
      "filter", "feTurbulence numOctaves=6", "feMorphology radius=10", "rect filter=url(#t1)",
      "filter", "feTurbulence numOctaves=6", "feMorphology radius=10", "rect",
      "filter", "feTurbulence numOctaves=6", "feMorphology radius=10", "rect",
    ],
  ]);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("no drawing makes a request, whatever its markup: each shows as an image of itself", async () => {
  const overlay = await open_overlay(suite);
  const shown = [];
  for (const [index, [name, drawing]] of FETCHING_DRAWINGS.entries()) {
    const outside = `${suite.relay.url}/leak-${index}`;
    await overlay.deliver("open-saved", { kind: "draw", title: name, svg: drawing(outside) });
    await drive(
      overlay.page,
      () => overlay.page.evaluate((title) => document.querySelector(".visual-card .visual-title")?.textContent === title, name),
      name,
    );
    shown.push(
      await overlay.page.evaluate(async () => {
        const art = document.querySelector(".visual-card .drawing-art");
        if (art.localName === "img") await art.decode().catch(() => {});
        return { tag: art.localName, src: String(art.getAttribute("src")).slice(0, 26), live: art.querySelectorAll("*").length };
      }),
    );
  }
  // The page settles its images and styles; nothing reached the outside.
  await overlay.page.clock.runFor(500);
  await overlay.page.evaluate(() => fetch(location.href));
  assert.deepEqual(suite.relay.log.filter((entry) => entry.path.startsWith("/leak")).map((entry) => entry.path), []);
  assert.equal(await overlay.page.evaluate(() => window.__ran ?? null), null);
  for (const [index, [name]] of FETCHING_DRAWINGS.entries()) {
    assert.deepEqual(shown[index], { tag: "img", src: "data:image/svg+xml;charset", live: 0 }, name);
  }
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

// A PNG of the given size, made in the page.
const page_png = (overlay, width, height) =>
  overlay.page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d");
      context.fillStyle = "#3d7bd9";
      context.fillRect(0, 0, w, h);
      return canvas.toDataURL("image/png");
    },
    [width, height],
  );

test("a generated image with labels: Guardar sends the item and a JPEG thumbnail; a refusal reads No se pudo and can be retried", async () => {
  const overlay = await open_overlay(suite);
  const image = await page_png(overlay, 1600, 1200);
  suite.relay.script("/render", { json: { image } });
  suite.relay.script("/label", { json: { labels: [{ x: 20, y: 30, text: "techo" }, { x: 80, y: 70, text: "puerta" }, "mal"] } });
  await overlay.script("save_visual", { reject: "disco lleno" });
  suite.relay.script("/chat", answer("[RENDER:una casa|partes]una casa de campo[/RENDER]"));
  await drive_voice_turn(overlay);
  await drive(overlay.page, async () => !(await visual(overlay))?.save_disabled, "the image saveable");
  assert.deepEqual(suite.relay.requests("/render")[0].body, { description: "una casa de campo" });
  assert.deepEqual(suite.relay.requests("/label")[0].body, { image, description: "una casa de campo" });
  const labels = await overlay.page.evaluate(() =>
    [...document.querySelectorAll(".render-label")].map((l) => [l.textContent, l.style.left, l.classList.contains("flip")]),
  );
  assert.deepEqual(labels, [
    ["techo", "20%", false],
    ["puerta", "80%", true],
  ]);
  await overlay.page.click(".visual-save");
  await drive(overlay.page, async () => (await visual(overlay)).save === "No se pudo", "the refusal");
  assert.equal((await visual(overlay)).save_disabled, false);
  await overlay.script("save_visual", null);
  await overlay.page.click(".visual-save");
  await drive(overlay.page, async () => (await visual(overlay)).save === "Guardado ✓", "the save");
  assert.equal((await visual(overlay)).save_disabled, true);
  const saves = await overlay.calls_of("save_visual");
  assert.equal(saves.length, 2);
  const { item, thumbnail } = saves[1].args;
  assert.deepEqual(item, {
    kind: "render",
    title: "una casa",
    image,
    labels: [
      { x: 20, y: 30, text: "techo" },
      { x: 80, y: 70, text: "puerta" },
    ],
  });
  assert.match(thumbnail, /^data:image\/jpeg;base64,/);
  const size = await overlay.page.evaluate(async (source) => {
    const img = new Image();
    img.src = source;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, thumbnail);
  assert.deepEqual(size, [360, 270]);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("closing the card while /render works leaves no card when the image comes; a failed /render says so", async () => {
  const overlay = await open_overlay(suite);
  const image = await page_png(overlay, 40, 30);
  // The image is held until the card has been closed.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  suite.relay.script("/render", [{ until: held, json: { image } }, { status: 500, text: "roto" }]);
  suite.relay.script("/chat", answer("[RENDER:gato]un gato[/RENDER]"));
  let closed = false;
  // The turn waits for the image, so at its end the image has come.
  await drive_voice_turn(overlay, {
    watch: async () => {
      if (!closed && (await visual(overlay))?.body === "dibujando…") {
        await overlay.page.click(".visual-close");
        closed = true;
        release();
      }
    },
  });
  assert.ok(closed);
  assert.equal(suite.relay.requests("/render").length, 1);
  assert.equal(await visual(overlay), null);
  suite.relay.script("/chat", answer("[RENDER:gato]un gato[/RENDER]"));
  await drive_voice_turn(overlay);
  await drive(overlay.page, async () => (await visual(overlay))?.body === "No pude generar el dibujo esta vez.", "the failure");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("the card stands on the side away from the buddy, and a drag keeps its header within reach", async () => {
  const overlay = await open_overlay(suite);
  await overlay.page.setViewportSize({ width: 1200, height: 800 });
  await overlay.deliver("open-saved", { kind: "draw", title: "casa", svg: '<svg viewBox="0 0 10 10"><rect width="5" height="5"/></svg>' });
  await until(
    () => overlay.page.evaluate(() => document.querySelector(".visual-card").getAnimations().every((a) => a.playState === "finished")),
    "the card's entrance",
  );
  const box = () => overlay.page.evaluate(() => {
    const r = document.querySelector(".visual-card").getBoundingClientRect();
    return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), width: Math.round(r.width) };
  });
  const placed = await box();
  assert.equal(placed.right, 1200 - 32, "the buddy starts at the left: the card on the right");
  assert.equal(placed.width, Math.min(560, 0.44 * 1200));
  const header = await overlay.page.$(".visual-title");
  const at = await header.boundingBox();
  // Grabbed at the title's right end: the island opened by "open-saved"
  // lies over the header's left part, above the card.
  await overlay.page.mouse.move(at.x + at.width - 10, at.y + 5);
  await overlay.page.mouse.down();
  await overlay.page.mouse.move(-900, -400, { steps: 4 });
  const held = await overlay.page.evaluate(() => document.querySelector(".visual-card").classList.contains("placed"));
  assert.ok(held);
  assert.deepEqual(await box(), { left: 40 - placed.width, top: 0, right: 40, width: placed.width });
  await overlay.page.mouse.move(5000, 5000, { steps: 4 });
  assert.deepEqual(await box(), { left: 1200 - 80, top: 800 - 40, right: 1200 - 80 + placed.width, width: placed.width });
  await overlay.page.mouse.up();
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a 401 of /render ends the session", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/chat", answer("[RENDER:gato]un gato[/RENDER]"));
  suite.relay.unauthorized(["/render"]);
  await overlay.deliver("ptt-pressed");
  await drive(overlay.page, async () => (await overlay.state()) === "listening", "listening");
  await overlay.deliver("ptt-released");
  // The token lives in the core: the login card is what shows it is gone.
  await drive(overlay.page, async () => (await overlay.page.$(".login-card")) !== null, "the login card");
  assert.equal(suite.relay.requests("/render").length, 1);
  assert.equal(await overlay.storage("sesion"), null);
  const cleared = (await overlay.calls()).filter((call) => call.name === "set_session_token");
  assert.deepEqual(cleared.at(-1)?.args, { token: null });
  await overlay.close();
});
