// The gallery page: filters, the two-step delete and reloading on the
// service's announcement.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { open_page, start_pages_suite, until } from "./pages_support.mjs";
import { image_pixels } from "./support.mjs";

let suite;
before(async () => {
  suite = await start_pages_suite();
});
after(async () => suite?.close());

const ITEMS = [
  { id: "a", title: "Torre", kind: "render", createdAt: 1762171200, thumbnail: "" },
  { id: "b", title: "Plano", kind: "draw", createdAt: 1762174800, thumbnail: "" },
];

async function open_gallery(items = ITEMS) {
  const gallery = await open_page(suite, "gallery", { preset: { list_saved: items } });
  await until(async () => (await gallery.page.locator(".tile, .empty").count()) > 0, "the grid");
  return gallery;
}

test("tiles, and a kind with nothing saved says so", async () => {
  const gallery = await open_gallery();
  const { page } = gallery;
  assert.equal(await page.locator(".tile").count(), 2);
  assert.equal(await page.locator(".tile .open").first().getAttribute("title"), 'Abrir "Torre"');
  assert.equal(await page.locator(".tile .badge").first().textContent(), "Imagen");
  await page.getByRole("button", { name: "3D" }).click();
  assert.equal(await page.locator(".empty").textContent(), "No hay nada de este tipo todavía.");
  assert.equal(await page.getByRole("button", { name: "3D" }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.getByRole("button", { name: "Todo" }).getAttribute("aria-pressed"), "false");
  await page.getByRole("button", { name: "Dibujos" }).click();
  assert.deepEqual(await page.locator(".tile .title").allTextContents(), ["Plano"]);
  assert.deepEqual(gallery.errors, []);
  await gallery.close();

  const empty = await open_gallery([]);
  assert.match(await empty.text(".empty"), /^Todavía no guardaste nada\./);
  await empty.close();
});

test("arming a second delete disarms the first without deleting; the second click deletes", async () => {
  const gallery = await open_gallery();
  const { page } = gallery;
  const remove = (id) => page.locator(`.tile[data-id="${id}"] .delete`);
  await remove("a").click();
  assert.equal(await remove("a").textContent(), "¿Borrar? Tocá de nuevo");
  await remove("b").click();
  assert.equal(await remove("a").textContent(), "Borrar");
  assert.equal(await remove("b").textContent(), "¿Borrar? Tocá de nuevo");
  assert.equal(await gallery.count("delete_saved"), 0);
  await gallery.script("delete_saved", "() => ({ reject: 'no se pudo borrar' })");
  await remove("b").click();
  await until(async () => (await gallery.count("delete_saved")) === 1, "delete_saved");
  const call = (await gallery.calls()).find((c) => c.name === "delete_saved");
  assert.deepEqual(call.args, { id: "b" });
  await until(async () => (await gallery.text('.tile[data-id="b"] .error')) === "no se pudo borrar", "the error");
  await gallery.close();
});

test('"gallery-changed" loads the list again', async () => {
  const gallery = await open_gallery();
  await gallery.script("list_saved", `() => ${JSON.stringify([ITEMS[1]])}`);
  assert.equal(await gallery.deliver("gallery-changed"), true);
  await until(async () => (await gallery.page.locator(".tile").count()) === 1, "the new list");
  await gallery.page.locator(".tile .open").click();
  await until(async () => (await gallery.count("open_saved")) === 1, "open_saved");
  await gallery.page.getByRole("button", { name: "Abrir carpeta" }).click();
  await until(async () => (await gallery.count("reveal_gallery_folder")) === 1, "the folder");
  await gallery.close();
});

// A drawing as its own thumbnail (an SVG address) of the given shape, with a
// mark of its own colour in each corner, where a drawing's labels often sit.
const CORNERS = [
  [255, 0, 0],
  [0, 160, 0],
  [0, 0, 255],
  [200, 0, 200],
];
function cornered(width, height) {
  const side = Math.round(Math.min(width, height) * 0.16);
  const at = [
    [0, 0],
    [width - side, 0],
    [0, height - side],
    [width - side, height - side],
  ];
  const marks = at.map(([x, y], i) => `<rect x="${x}" y="${y}" width="${side}" height="${side}" fill="rgb(${CORNERS[i]})"/>`);
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}">` +
    `<rect width="${width}" height="${height}" fill="#f8f3ea"/>${marks.join("")}</svg>`;
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

test("each thumbnail shows its whole drawing, corners and all, in a tile of the same shape as the others", async () => {
  const shapes = [
    ["Tablero de tres", 1196, 338],
    ["Plano", 800, 400],
    ["Cuadro", 400, 300],
    ["Torre", 400, 640],
  ];
  const items = shapes.map(([title, width, height], i) => ({
    id: String(i),
    title,
    kind: "draw",
    createdAt: 1762171200,
    thumbnail: cornered(width, height),
  }));
  const gallery = await open_gallery(items);
  const { page } = gallery;
  await until(() => page.evaluate(() => [...document.images].every((image) => image.complete)), "the thumbnails");
  const boxes = await page.locator(".tile .thumb").evaluateAll((thumbs) =>
    thumbs.map((thumb) => {
      const r = thumb.getBoundingClientRect();
      return { width: Math.round(r.width), height: Math.round(r.height) };
    }),
  );
  for (const box of boxes) assert.deepEqual(box, boxes[0], JSON.stringify(boxes));
  assert.ok(Math.abs(boxes[0].width / boxes[0].height - 4 / 3) < 0.02, JSON.stringify(boxes[0]));
  // What a person sees of each tile's picture: the corner marks, by colour.
  for (const [i, [title]] of shapes.entries()) {
    const shot = (await page.locator(".tile .thumb").nth(i).screenshot()).toString("base64");
    const { data } = await image_pixels(page, `data:image/png;base64,${shot}`);
    const seen = CORNERS.map(() => 0);
    for (let p = 0; p < data.length; p += 4)
      CORNERS.forEach(([r, g, b], k) => {
        if (Math.abs(data[p] - r) + Math.abs(data[p + 1] - g) + Math.abs(data[p + 2] - b) < 60) seen[k] += 1;
      });
    const smallest = Math.min(...seen);
    const largest = Math.max(...seen);
    assert.ok(smallest > 0 && smallest > largest * 0.6, `${title}: corner marks seen ${JSON.stringify(seen)} pixels`);
  }
  assert.deepEqual(gallery.errors, []);
  await gallery.close();
});
