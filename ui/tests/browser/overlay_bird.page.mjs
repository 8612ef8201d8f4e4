// The scam warning and the bird look on the built overlay page, with the
// mock's active_app and the fake relay's /me.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const move = (overlay, x) => overlay.deliver("cursor-moved", { x, y: 300, mx: x, my: 300, down: false });
const buddy_classes = (overlay) => overlay.page.evaluate(() => [...document.querySelector("#buddy").classList]);

test("labsBird without the account's labs flag keeps the pointer", async () => {
  const overlay = await open_overlay(suite, { settings: { realtimeVoice: false, labsBird: true } });
  await overlay.page.clock.runFor(100);
  assert.equal(await overlay.page.locator("#buddy svg.bird").count(), 0);
  await overlay.close();
});

test("a labs bird: 3 px left faces left, 5 px flies for 260 ms", async () => {
  // The relay marks the account as labs from the page's first request on.
  const overlay = await open_overlay(suite, {
    settings: { realtimeVoice: false, labsBird: true },
    init: () => {
      const fetch = window.fetch.bind(window);
      window.fetch = (url, init) =>
        String(url).endsWith("/me")
          ? Promise.resolve(new Response(JSON.stringify({ onboarded: true, labs: true }), { status: 200 }))
          : fetch(url, init);
    },
  });
  await until(async () => (await overlay.page.locator("#buddy svg.bird").count()) === 1, "the bird");
  await move(overlay, 500);
  await move(overlay, 497);
  let classes = await buddy_classes(overlay);
  assert.ok(classes.includes("facing-left") && !classes.includes("flying"), classes.join(" "));
  await move(overlay, 502);
  classes = await buddy_classes(overlay);
  assert.ok(!classes.includes("facing-left") && classes.includes("flying"), classes.join(" "));
  await overlay.page.clock.runFor(250);
  assert.ok((await buddy_classes(overlay)).includes("flying"));
  await overlay.page.clock.runFor(20);
  assert.ok(!(await buddy_classes(overlay)).includes("flying"));
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a scam title in a browser warns once in the bubble", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("active_app", { exe: "/usr/lib/chromium/chromium", title: "Banco Galicia: verificá tu cuenta" });
  await overlay.page.clock.runFor(3100);
  await until(async () => (await overlay.bubble()) !== null, "the warning");
  assert.equal(
    await overlay.bubble(),
    "⚠️ Ojo, esto tiene pinta de estafa: habla de banco y te pide algo con apuro. Nunca des tu clave, el token ni códigos. Si querés, preguntame y lo revisamos juntos.",
  );
  await overlay.page.clock.runFor(12100);
  assert.equal(await overlay.bubble(), null);
  await overlay.page.clock.runFor(6000);
  assert.equal(await overlay.bubble(), null, "the same title warns once");
  await overlay.close();
});
