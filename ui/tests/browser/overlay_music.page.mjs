// The music strip before the media commands exist in the core: the mock
// answers media_state per call from a script and logs media_control and
// media_duck.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive_voice_turn, open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const track = (title, playing = true) => ({
  title,
  artist: "Mercedes",
  album: "",
  app_id: "spotify",
  app_name: "Spotify",
  playing,
  position_ms: 0,
  duration_ms: 200000,
  measured_at_ms: 0,
  cover: "",
  color: "",
});

async function open_with_media(options = {}) {
  const overlay = await open_overlay(suite, options);
  await overlay.page.evaluate(() => {
    globalThis.__media = null;
    globalThis.__velko_mock.script("media_state", () => globalThis.__media);
    globalThis.__velko_mock.script("media_level", 0.5);
  });
  return overlay;
}

const play = (overlay, state) => overlay.page.evaluate((s) => (globalThis.__media = s), state);
const strip_shown = (overlay) => overlay.page.evaluate(() => document.querySelector("#notch").classList.contains("music"));
const move = (overlay, x, y) => overlay.deliver("cursor-moved", { x, y, mx: x, my: y, down: false });

async function open_home(overlay) {
  await move(overlay, 640, 7);
  await overlay.page.clock.runFor(650);
  await move(overlay, 640, 7);
  await until(
    () => overlay.page.evaluate(() => Boolean(document.querySelector(".island-home:not([hidden]):not(.closing)"))),
    "island home",
  );
}

test("a new track shows the strip for 5 s, the same track resuming does not", async () => {
  const overlay = await open_with_media();
  await play(overlay, track("Zamba"));
  await overlay.page.clock.runFor(1300);
  assert.equal(await strip_shown(overlay), true);
  assert.equal(await overlay.page.textContent("#notch .music-title"), "Zamba · Mercedes");
  await overlay.page.clock.runFor(3500);
  assert.equal(await strip_shown(overlay), true, "still shown at 4.8 s");
  await overlay.page.clock.runFor(1500);
  assert.equal(await strip_shown(overlay), false, "hidden after 5 s");
  await play(overlay, track("Zamba", false));
  await overlay.page.clock.runFor(1500);
  await play(overlay, track("Zamba"));
  await overlay.page.clock.runFor(1500);
  assert.equal(await strip_shown(overlay), false, "a resume shows nothing");
  await play(overlay, track("Chacarera"));
  await overlay.page.clock.runFor(1500);
  assert.equal(await strip_shown(overlay), true, "the next track shows");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a paused track stays in the player for 10 minutes, then goes", async () => {
  const overlay = await open_with_media();
  await play(overlay, track("Zamba"));
  await overlay.page.clock.runFor(1300);
  await play(overlay, track("Zamba", false));
  await overlay.page.clock.runFor(590000);
  await open_home(overlay);
  assert.equal(await overlay.page.locator(".music-player").count(), 1);
  assert.equal(await overlay.page.getAttribute(".music-play", "title"), "Reproducir");
  await overlay.page.clock.runFor(12000);
  assert.equal(await overlay.page.locator(".music-player").count(), 0, "gone after 10 minutes");
  assert.ok((await overlay.page.textContent(".island-home")).includes("contame qué necesitás"));
  await overlay.close();
});

test("three toggles within 200 ms send one media_control with the final state", async () => {
  const overlay = await open_with_media();
  await play(overlay, track("Zamba"));
  await overlay.page.clock.runFor(1300);
  await open_home(overlay);
  for (let i = 0; i < 3; i++) {
    await overlay.page.evaluate(() => document.querySelector(".music-play").click());
    await overlay.page.clock.runFor(60);
  }
  await overlay.page.clock.runFor(400);
  assert.deepEqual(
    (await overlay.calls_of("media_control")).map((call) => call.args),
    [{ action: "pause" }],
  );
  await overlay.close();
});

test("a voice turn sends media_duck only when the wanted value changes", async () => {
  const overlay = await open_with_media();
  await drive_voice_turn(overlay);
  const ducks = (await overlay.calls_of("media_duck")).map((call) => call.args.on);
  assert.ok(ducks.length >= 2 && ducks[0] === true && ducks.at(-1) === false, ducks.join(","));
  assert.ok(ducks.every((on, i) => i === 0 || on !== ducks[i - 1]), ducks.join(","));
  await overlay.close();
});
