// Every address a page takes from the relay or the core, under the program's
// own content policy (config/page-policy.json, as the core serves it): each
// picture shows and each sound plays. The settings page takes the account
// picture, the catalog's logos and the voices' samples from the hosts that
// serve them; the overlay and the gallery what the relay serves and the
// data: and blob: addresses the core and the page make.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { make_wav } from "../../../tests/fakes/relay/fake_relay.mjs";
import { drive_voice_turn, open_overlay, start_suite } from "./overlay_page.mjs";
import { RELAY, USER, open_page, start_pages_suite, until } from "./pages_support.mjs";

let pages;
let overlays;
before(async () => {
  pages = await start_pages_suite();
  overlays = await start_suite({ policy: true });
});
after(async () => {
  await pages?.close();
  await overlays?.close();
});

// A 2 x 2 PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";
const PNG_DATA = "data:image/png;base64," + PNG;
const WAV = make_wav({ seconds: 0.6 });
const png = { type: "image/png", body: Buffer.from(PNG, "base64") };
const wav = { type: "audio/wav", body: WAV };

// Each audio element's play() and how it ended: "playing" or the error's name.
function watch_plays() {
  const plays = (globalThis.__plays = []);
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const entry = { src: this.src, state: "pending" };
    plays.push(entry);
    const started = play.call(this);
    started.then(
      () => (entry.state = "playing"),
      (error) => (entry.state = error.name),
    );
    return started;
  };
}

const played = (page, address) =>
  page.evaluate((a) => globalThis.__plays.find((p) => p.src.startsWith(a))?.state ?? "none", address);
const image_shown = (page, selector) =>
  page.evaluate((s) => {
    const image = document.querySelector(s);
    return Boolean(image?.complete && image.naturalWidth > 0);
  }, selector);

async function settings_with(voice_url) {
  const settings = await open_page(pages, "settings", {
    init: watch_plays,
    user: { ...USER, picture: "https://lh3.googleusercontent.com/a/foto=s96-c" },
    outside: {
      "https://lh3.googleusercontent.com/**": png,
      "https://logos.catalogo.example/**": png,
      "https://muestras.voces.example/**": wav,
    },
    relay: {
      "/me": { body: { labs: false } },
      "/voices": {
        body: { voices: [{ id: "v1", name: "Sol", description: "cálida", gender: "female", previewUrl: voice_url }], defaultVoiceId: "v1" },
      },
      "/connectors/catalog": {
        body: {
          items: [
            { slug: "notion", name: "Notion", description: "Notas", categories: [], logo: "https://logos.catalogo.example/notion.png" },
            { slug: "drive", name: "Drive", description: "Archivos", categories: [], logo: PNG_DATA },
          ],
        },
      },
      "/connectors/list": { body: { connections: [] } },
    },
  });
  await pages_route(settings.page, `${RELAY}/samples/**`, wav);
  return settings;
}

// A relay address answered with bytes (open_page answers JSON only).
async function pages_route(page, address, { type, body }) {
  await page.route(address, (route) => route.fulfill({ status: 200, contentType: type, body }));
}

async function sample_plays(voice_url) {
  const settings = await settings_with(voice_url);
  await settings.page.getByRole("button", { name: "Voz" }).click();
  await settings.page.getByTitle("Escuchar a Sol").click();
  await until(async () => (await played(settings.page, voice_url)) !== "pending", "the sample's play");
  const state = await played(settings.page, voice_url);
  await settings.close();
  return state === "playing";
}

async function settings_picture(selector, panel = null) {
  const settings = await settings_with("");
  if (panel) await settings.page.getByRole("button", { name: panel }).click();
  let shown = false;
  await until(async () => (shown = await image_shown(settings.page, selector)), selector, 5000).catch(() => {});
  await settings.close();
  return shown;
}

async function gallery_thumbnail() {
  const gallery = await open_page(pages, "gallery", {
    preset: { list_saved: [{ id: "a", title: "Plano", kind: "draw", createdAt: 1741600000, thumbnail: PNG_DATA }] },
  });
  let shown = false;
  await until(async () => (shown = await image_shown(gallery.page, ".tile img")), "the thumbnail", 5000).catch(() => {});
  await gallery.close();
  return shown;
}

async function overlay_render(image) {
  const overlay = await open_overlay(overlays);
  overlays.relay.script("/pictures/render.png", { bytes: PNG, type: "image/png" });
  await overlay.deliver("open-saved", { kind: "render", title: "casa", image: image(overlays.relay.url), labels: [] });
  let shown = false;
  await until(async () => (shown = await image_shown(overlay.page, ".visual-card img")), "the render", 5000).catch(() => {});
  await overlay.close();
  return shown;
}

async function overlay_speech() {
  const overlay = await open_overlay(overlays, { init: watch_plays });
  await drive_voice_turn(overlay);
  await until(async () => (await played(overlay.page, "blob:")) !== "none" && (await played(overlay.page, "blob:")) !== "pending", "the speech", 5000).catch(() => {});
  const state = await played(overlay.page, "blob:");
  await overlay.close();
  return state === "playing";
}

const ROWS = [
  ["settings: a voice's sample on the relay", () => sample_plays(`${RELAY}/samples/sol.wav`)],
  ["settings: a voice's sample on another host", () => sample_plays("https://muestras.voces.example/sol.wav")],
  ["settings: the account picture on Google's host", () => settings_picture(".avatar img")],
  ["settings: a catalog logo on another host", () => settings_picture('.catalog img.logo[src^="https:"]', "Integraciones")],
  ["settings: a catalog logo as data:", () => settings_picture('.catalog img.logo[src^="data:"]', "Integraciones")],
  ["gallery: a thumbnail (data:)", gallery_thumbnail],
  ["overlay: a generated picture on the relay", () => overlay_render((relay) => `${relay}/pictures/render.png`)],
  ["overlay: a generated picture as data:", () => overlay_render(() => PNG_DATA)],
  ["overlay: the spoken answer (blob:)", overlay_speech],
];

test("every picture and sound a page is handed shows or plays under the program's content policy", async () => {
  const outcome = [];
  for (const [what, probe] of ROWS) outcome.push([what, await probe()]);
  assert.deepEqual(outcome, ROWS.map(([what]) => [what, true]));
});
