// The built overlay page in chromium against the mock interface: it starts,
// reaches the core only through the interface, takes its fonts from the
// bundle and reacts to an event the core sends.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { build_pages, launch_browser, serve } from "./support.mjs";

let pages;
let server;
let browser;

before(async () => {
  pages = build_pages({ mock: true });
  server = await serve(pages.folder);
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  pages?.remove();
});

test("the built overlay page starts over the mock interface", async () => {
  const page = await browser.newPage();
  const errors = [];
  const outside = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("request", (request) => {
    if (!request.url().startsWith(server.base)) outside.push(request.url());
  });
  await page.goto(`${server.base}/index.html`);
  // The page has subscribed to the core's events once it is running.
  await page.waitForFunction(() => globalThis.__velko_mock?.listening().length > 0, null, { timeout: 20000 });
  const state = await page.evaluate(() => ({
    names: globalThis.__velko_mock.names(),
    listening: globalThis.__velko_mock.listening(),
    buddy: document.querySelector("#buddy")?.dataset.state,
  }));
  assert.ok(state.names.includes("event|listen"), JSON.stringify(state.names));
  assert.ok(state.names.every((name) => typeof name === "string" && name.length > 0));
  assert.equal(state.buddy, "idle");
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() => [...document.fonts].map((face) => face.family.replaceAll('"', "")));
  assert.ok(fonts.includes("Inter"), fonts.join(","));
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);

  // An event the core sends reaches the page's handler: the cursor it reports
  // moves the buddy, with no error.
  assert.ok(state.listening.includes("cursor-moved"), state.listening.join(","));
  const before_move = await page.evaluate(() => document.querySelector("#buddy").getAttribute("style"));
  const delivered = await page.evaluate(() =>
    globalThis.__velko_mock.deliver("cursor-moved", { x: 300, y: 200, mx: 300, my: 200, down: false }),
  );
  assert.equal(delivered, true);
  await page.waitForFunction((old) => document.querySelector("#buddy").getAttribute("style") !== old, before_move, {
    timeout: 10000,
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the notes' handwriting is loaded at start, before any card uses it", async () => {
  const page = await browser.newPage();
  await page.goto(`${server.base}/index.html`);
  const kalam = () =>
    page.evaluate(() =>
      [...document.fonts]
        .filter((face) => face.family.replaceAll('"', "") === "Kalam")
        .map((face) => `${face.weight} ${face.status}`)
        .sort(),
    );
  await page
    .waitForFunction(
      () =>
        [...document.fonts]
          .filter((face) => face.family.replaceAll('"', "") === "Kalam")
          .every((face) => face.status === "loaded"),
      null,
      { timeout: 10000 },
    )
    .catch(() => {});
  assert.deepEqual(await kalam(), ["400 loaded", "700 loaded"]);
  assert.equal(await page.evaluate(() => document.querySelector(".visual-card, .note-board")), null, "no card shown");
  await page.close();
});
