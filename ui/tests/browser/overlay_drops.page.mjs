// Drops and attachments on the built overlay page, with the mock interface's
// drag events and the fake relay: the pill under the pointer, file tasks with
// their cards, the busy card's progress, transcription and pasted images.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive, open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const SILENT = "(no se escucha nada que se pueda pasar a texto)";

const entry = (name, category, extra = {}) => ({
  path: "/home/ana/" + name,
  name,
  is_dir: false,
  ext: name.split(".").pop(),
  category,
  bytes: 4096,
  folder: null,
  ...extra,
});

// The pills' centres and the ring card's rectangle, in page pixels.
function ring_layout(overlay) {
  return overlay.page.evaluate(() => {
    const card = document.querySelector(".island-card.as-drop")?.getBoundingClientRect();
    const pills = [...document.querySelectorAll(".drop-pill")].map((pill) => {
      const r = pill.getBoundingClientRect();
      return { id: pill.dataset.action, x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2, on: pill.classList.contains("on") };
    });
    return { card: card ? { top: card.top, bottom: card.bottom, left: card.left, right: card.right } : null, pills };
  });
}

// Drags entries over the island: enter (the ring comes up), then over at a
// point; `scale` turns page pixels into the physical ones the core sends.
async function drag_in(overlay, entries, { scale = 1 } = {}) {
  await overlay.script("register_dropped", entries);
  const paths = entries.map((e) => e.path);
  await overlay.deliver("drag-enter", { paths, position: { x: 640 * scale, y: 20 * scale } });
  await until(async () => (await ring_layout(overlay)).pills.length > 0, "the drop ring");
  return {
    over: (x, y) => overlay.deliver("drag-over", { position: { x: x * scale, y: y * scale } }),
    drop: (x, y) => overlay.deliver("drag-drop", { paths, position: { x: x * scale, y: y * scale } }),
  };
}

const pill_on = async (overlay) => (await ring_layout(overlay)).pills.find((pill) => pill.on)?.id ?? null;
const card_text = (overlay) =>
  overlay.page.evaluate(() => document.querySelector(".island-card .result-text")?.textContent ?? null);

test("60 px outside the card the nearest pill lights, 90 px none and the drop only closes the ring", async () => {
  for (const scale of [1, 1.5]) {
    const overlay = await open_overlay(suite, { context: { deviceScaleFactor: scale } });
    const hand = await drag_in(overlay, [entry("foto.jpg", "imagen")], { scale });
    const { card, pills } = await ring_layout(overlay);
    assert.deepEqual(
      pills.map((pill) => pill.id),
      ["preguntar", "ver", "convertir_img", "achicar_img", "a_pdf"],
    );
    const lowest = pills.reduce((a, b) => (b.y > a.y ? b : a));
    assert.ok(lowest.y + 60 > card.bottom, "the test point lies outside the card");
    await hand.over(lowest.x, lowest.y + 60);
    assert.equal(await pill_on(overlay), lowest.id, `scale ${scale}`);
    await hand.over(lowest.x, lowest.y + 90);
    assert.equal(await pill_on(overlay), null, `scale ${scale}`);
    const from = (await overlay.calls()).length;
    await hand.drop(lowest.x, lowest.y + 90);
    await until(async () => (await overlay.page.locator(".island-card").count()) === 0, "the ring closed");
    const names = (await overlay.calls()).slice(from).map((call) => call.name);
    assert.ok(!names.includes("file_task") && !names.includes("image_for_claude"), names.join(","));
    assert.deepEqual(overlay.errors, []);
    await overlay.close();
  }
});

test("nothing happens on a drag without a session", async () => {
  const overlay = await open_overlay(suite, { signed_in: false });
  await overlay.script("register_dropped", [entry("foto.jpg", "imagen")]);
  await overlay.deliver("drag-enter", { paths: ["/home/ana/foto.jpg"], position: { x: 640, y: 20 } });
  await overlay.page.clock.runFor(100);
  assert.equal(await overlay.page.locator(".drop-pill").count(), 0);
  assert.equal((await overlay.calls_of("register_dropped")).length, 0);
  await overlay.close();
});

test("A PDF on an image runs img_pdf, then Listo and Mostrar en la carpeta reveals the PDF", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("file_task", ["/home/ana/foto.pdf"]);
  const hand = await drag_in(overlay, [entry("foto.jpg", "imagen")]);
  const pill = (await ring_layout(overlay)).pills.find((p) => p.id === "a_pdf");
  await hand.over(pill.x, pill.y);
  await hand.drop(pill.x, pill.y);
  await until(async () => (await card_text(overlay)) === "Listo: foto.pdf", "the done card");
  assert.deepEqual((await overlay.calls_of("file_task"))[0].args, {
    task: "img_pdf",
    paths: ["/home/ana/foto.jpg"],
    options: {},
  });
  await overlay.page.click(".island-card .result-folder");
  await until(async () => (await overlay.calls_of("reveal_path")).length === 1, "reveal_path");
  assert.deepEqual((await overlay.calls_of("reveal_path"))[0].args, { path: "/home/ana/foto.pdf" });
  await overlay.page.clock.runFor(9100);
  assert.equal(await overlay.page.locator(".island-card").count(), 0, "the card closes after 9 s");
  await overlay.close();
});

test("a busy card ignores another tool's progress and shows its own", async () => {
  const overlay = await open_overlay(suite);
  await overlay.page.evaluate(() => {
    globalThis.__velko_mock.script("file_task", () => new Promise((resolve) => (globalThis.__finish_task = resolve)));
  });
  const hand = await drag_in(overlay, [entry("viaje.mp4", "video")]);
  const pill = (await ring_layout(overlay)).pills.find((p) => p.id === "sacar_audio");
  await hand.over(pill.x, pill.y);
  await hand.drop(pill.x, pill.y);
  await until(async () => (await card_text(overlay)) === "Sacando el audio…", "the busy card");
  await overlay.deliver("tool-progress", { label: "quitar fondos", done: 40, total: 100 });
  assert.equal(await card_text(overlay), "Sacando el audio…");
  await overlay.deliver("tool-progress", { label: "audio y video", done: 50, total: 200 });
  assert.equal(await card_text(overlay), "La primera vez bajo lo necesario para audio y video: 25%");
  await overlay.deliver("tool-progress", { label: "audio y video", done: 200, total: 200 });
  assert.equal(await card_text(overlay), "Sacando el audio…");
  await overlay.page.evaluate(() => globalThis.__finish_task(["/home/ana/viaje.mp3"]));
  await until(async () => (await card_text(overlay)) === "Listo: viaje.mp3", "the done card");
  await overlay.close();
});

test("two silent parts write the silence text beside the recording", async () => {
  const overlay = await open_overlay(suite);
  await overlay.page.evaluate(() => {
    globalThis.__velko_mock.script("file_task", ({ task }) =>
      task === "audio_parts" ? ["/tmp/p1.mp3", "/tmp/p2.mp3"] : ["/home/ana/charla (transcripción).txt"],
    );
  });
  await overlay.script("read_base64", "AAAA");
  suite.relay.script("/transcribe", [{ json: { text: "  " } }, { json: {} }]);
  const hand = await drag_in(overlay, [entry("charla.mp3", "audio")]);
  const pill = (await ring_layout(overlay)).pills.find((p) => p.id === "transcribir");
  await hand.over(pill.x, pill.y);
  await hand.drop(pill.x, pill.y);
  await until(
    async () => (await card_text(overlay)) === "Listo: lo guardé en un .txt al lado (10 palabras)",
    "the transcription card",
  );
  const tasks = (await overlay.calls_of("file_task")).map((call) => call.args);
  assert.deepEqual(tasks[1], {
    task: "write_txt",
    paths: ["/home/ana/charla.mp3"],
    options: { nombre: "charla (transcripción)", texto: SILENT },
  });
  const sent = suite.relay.requests("/transcribe").map((request) => request.parts[0]);
  assert.deepEqual(
    sent.map((part) => [part.name, part.filename, part.type]),
    [
      ["audio", "parte.mp3", "audio/mpeg"],
      ["audio", "parte.mp3", "audio/mpeg"],
    ],
  );
  await overlay.close();
});

test("a text file attached through Preguntar goes with the next typed question", async () => {
  const overlay = await open_overlay(suite);
  const hand = await drag_in(overlay, [entry("notas.txt", "texto")]);
  const pill = (await ring_layout(overlay)).pills.find((p) => p.id === "preguntar");
  await hand.over(pill.x, pill.y);
  await hand.drop(pill.x, pill.y);
  await until(async () => (await overlay.page.locator(".text-box .attach-chip").count()) === 1, "the chip");
  assert.equal(await overlay.page.textContent(".text-box .attach-chip"), "📎 notas.txt");
  assert.equal(await overlay.bubble(), "📎 notas.txt: preguntame con la voz o escribime");
  assert.equal(await overlay.page.getAttribute(".text-box input", "placeholder"), "¿Qué querés saber de esto?");
  await overlay.page.fill(".text-box input", "¿qué dice?");
  await overlay.page.press(".text-box input", "Enter");
  await drive(overlay.page, async () => suite.relay.requests("/chat").length === 1, "the /chat request");
  assert.equal(
    suite.relay.requests("/chat")[0].body.transcript,
    "¿qué dice?\n(la persona adjuntó el archivo /home/ana/notas.txt: leelo con [READ:/home/ana/notas.txt] para responder)",
  );
  await overlay.close();
});

test("a pasted 4000 x 3000 PNG becomes a 1600 x 1200 JPEG attachment", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("text-mode");
  await until(async () => (await overlay.page.locator(".text-box").count()) === 1, "the text box");
  await overlay.page.evaluate(async () => {
    const canvas = new OffscreenCanvas(4000, 3000);
    canvas.getContext("2d").fillRect(0, 0, 4000, 3000);
    const blob = await canvas.convertToBlob({ type: "image/png" });
    const data = new DataTransfer();
    data.items.add(new File([blob], "captura.png", { type: "image/png" }));
    const event = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
    document.querySelector(".text-box input").dispatchEvent(event);
  });
  await until(async () => (await overlay.page.locator(".text-box .attach-preview img").count()) === 1, "the preview");
  assert.equal(await overlay.page.textContent(".text-box .attach-chip"), "📎 imagen pegada");
  const size = await overlay.page.evaluate(async () => {
    const img = document.querySelector(".text-box .attach-preview img");
    await img.decode();
    return [img.naturalWidth, img.naturalHeight, img.src.slice(0, 23)];
  });
  assert.deepEqual(size, [1600, 1200, "data:image/jpeg;base64,"]);
  await overlay.page.click(".text-box .attach-remove");
  assert.equal(await overlay.page.locator(".text-box .attach-chip, .text-box .attach-preview").count(), 0);
  await overlay.close();
});
