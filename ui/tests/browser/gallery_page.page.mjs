// The gallery page: filters, the two-step delete and reloading on the
// service's announcement.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { open_page, start_pages_suite, until } from "./pages_support.mjs";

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
