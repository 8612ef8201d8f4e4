// What takes the pointer on the overlay page: every control shown takes
// its own clicks, and an element nobody can see takes none.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const move = (overlay, x, y) => overlay.deliver("cursor-moved", { x, y, mx: x, my: y, down: false });

async function open_home(overlay) {
  await move(overlay, 640, 7);
  await overlay.page.clock.runFor(650);
  await move(overlay, 640, 7);
  await until(
    () =>
      overlay.page.evaluate(() => {
        const home = document.querySelector(".island-home");
        return Boolean(home && !home.hidden && home.querySelector("button"));
      }),
    "island home",
  );
}

// Ends the finite animations and transitions, as the view settles for a
// person looking at it.
const settle = (overlay) =>
  overlay.page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation.effect?.getComputedTiming().endTime !== Infinity) animation.finish();
    }
  });

// The shown controls (buttons, inputs) whose centre answers something else,
// and the invisible elements that would take a click.
const pointer_faults = (overlay, root) =>
  overlay.page.evaluate((selector) => {
    const faults = [];
    const name = (node) => `${node.tagName.toLowerCase()}.${[...node.classList].join(".")} "${node.textContent.trim()}"`;
    for (const control of document.querySelectorAll(`${selector} button, ${selector} input`)) {
      const r = control.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (!control.contains(hit)) faults.push(`${name(control)} answers ${hit ? name(hit) : "nothing"}`);
    }
    for (const node of document.body.querySelectorAll("*")) {
      const style = getComputedStyle(node);
      if (style.opacity === "0" && style.pointerEvents !== "none" && node.getBoundingClientRect().width > 0) {
        faults.push(`invisible ${name(node)} takes the pointer`);
      }
    }
    return faults;
  }, root);

test("island home and its views: each shown button takes its click", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("list_saved", [
    { id: "17", title: "Plano", kind: "draw", createdAt: 1741600000, thumbnail: "" },
    { id: "18", title: "Otro", kind: "scene", createdAt: 1741600000, thumbnail: "" },
  ]);
  const press = (selector) => overlay.page.evaluate((s) => document.querySelector(s).click(), selector);
  const views = [
    ["home", async () => {}],
    ["saved", () => press('.island-head button[title="Guardados"]')],
    ["chat", () => press(".island-back").then(() => press('.island-head button[title="Chat"]'))],
  ];
  await open_home(overlay);
  const found = {};
  for (const [view, show] of views) {
    await show();
    await overlay.page.clock.runFor(400);
    await settle(overlay);
    found[view] = await pointer_faults(overlay, ".island-home");
  }
  assert.deepEqual(found, { home: [], saved: [], chat: [] });
  await overlay.close();
});

test("a toast on its way out takes no click", async () => {
  const overlay = await open_overlay(suite);
  await overlay.deliver("cursor-toast", { text: "¡listo! (◕‿◕)" });
  await until(async () => (await overlay.page.locator(".cursor-toast").count()) === 1, "the toast");
  await overlay.page.clock.runFor(2700);
  await settle(overlay);
  assert.deepEqual(await pointer_faults(overlay, ".cursor-toast"), []);
  await overlay.close();
});

test("the shown controls' rectangles reach the core in the window's pixels, so a click lands before the pointer is heard", async () => {
  const overlay = await open_overlay(suite, { context: { deviceScaleFactor: 2 } });
  await overlay.script("list_saved", []);
  const latest = async () => (await overlay.calls_of("set_control_rects")).at(-1)?.args.rects;
  await open_home(overlay);
  await overlay.page.evaluate(() => document.querySelector('.island-head button[title="Guardados"]').click());
  await until(() => overlay.page.evaluate(() => Boolean(document.querySelector(".saved-empty"))), "the saved view");
  await settle(overlay);
  // The pointer goes away; the saved view stays, and so does its rectangle.
  await move(overlay, 100, 600);
  // The view and the notch it grew from (the island's own rectangles).
  const shown = await overlay.page.evaluate(() =>
    [".island-home", "#notch"].map((selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return { x: Math.floor(r.left * 2), y: Math.floor(r.top * 2), width: Math.ceil(r.width * 2), height: Math.ceil(r.height * 2) };
    }),
  );
  await until(async () => JSON.stringify(await latest()) === JSON.stringify(shown), "the saved view's rectangles");
  const sent = (await overlay.calls_of("set_control_rects")).length;
  await move(overlay, 110, 600);
  assert.equal((await overlay.calls_of("set_control_rects")).length, sent, "an unchanged rectangle is not sent again");
  await overlay.page.evaluate(() => document.querySelector(".island-close").click());
  await overlay.page.clock.runFor(600);
  await move(overlay, 100, 600);
  assert.deepEqual(await latest(), []);
  await overlay.close();
});
