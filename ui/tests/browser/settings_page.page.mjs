// The settings page: the shortcut recorder, saving, closing, panels, voices,
// integrations and the manual update check.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { open_page, start_pages_suite, until } from "./pages_support.mjs";

let suite;
before(async () => {
  suite = await start_pages_suite();
});
after(async () => suite?.close());

const VOICES = {
  body: {
    voices: [
      { id: "v1", name: "Sol", description: "cálida", gender: "female", previewUrl: "" },
      { id: "v2", name: "Tomás", description: "grave", gender: "male", previewUrl: "" },
    ],
    defaultVoiceId: "v1",
  },
};

async function open_settings(options = {}) {
  const settings = await open_page(suite, "settings", {
    viewport: { width: 800, height: 540 },
    relay: { "/voices": VOICES, "/me": { body: { labs: false } }, ...(options.relay ?? {}) },
    ...options,
    preset: {
      "window|is_visible": true,
      // save_settings answers what it was given, as the core does.
      ...(options.preset ?? {}),
    },
    scripts: { save_settings: "({ settings }) => settings", ...(options.scripts ?? {}) },
  });
  await until(async () => (await settings.count("autostart|is_enabled")) > 0, "the page start");
  await until(async () => (await settings.names()).includes("event|listen"), "listening");
  return settings;
}

const saved = async (settings) =>
  (await settings.calls()).filter((c) => c.name === "save_settings").map((c) => c.args.settings);

test("the shortcut recorder: modifier pairs, keys, function keys, Escape and dictation", async () => {
  const settings = await open_settings();
  const { page } = settings;
  await page.getByRole("button", { name: "Atajos" }).click();
  const talk = page.locator('.keys[data-field="pushToTalk"]');
  assert.equal(await talk.textContent(), "Ctrl + Alt");

  // Ctrl alone is never a shortcut: recording goes on.
  await talk.click();
  await page.keyboard.down("Control");
  await page.keyboard.up("Control");
  assert.equal(await talk.textContent(), "apretá la combinación…");
  assert.equal((await saved(settings)).length, 0);
  // Ctrl and Alt held, then Escape: cancelled, the page stays; a new
  // recording of Ctrl and Shift saves just those.
  await page.keyboard.down("Control");
  await page.keyboard.down("Alt");
  await page.keyboard.press("Escape");
  await page.keyboard.up("Alt");
  await page.keyboard.up("Control");
  assert.equal(await talk.textContent(), "Ctrl + Alt");
  assert.equal(await settings.count("window|hide"), 0);
  await talk.click();
  await page.keyboard.down("Control");
  await page.keyboard.down("Shift");
  await page.keyboard.up("Shift");
  await until(async () => (await saved(settings)).length === 1, "the save");
  assert.equal((await saved(settings))[0].pushToTalk, "ctrl+shift");
  await page.keyboard.up("Control");

  const cases = [
    [["Control", "Shift", "KeyA"], "ctrl+shift+KeyA", "Ctrl + Shift + A"],
    [["F8"], "F8", "F8"],
  ];
  for (const [keys, stored, label] of cases) {
    const before_count = (await saved(settings)).length;
    await talk.click();
    for (const key of keys) await page.keyboard.down(key);
    for (const key of [...keys].reverse()) await page.keyboard.up(key);
    await until(async () => (await saved(settings)).length === before_count + 1, stored);
    assert.equal((await saved(settings)).at(-1).pushToTalk, stored);
    assert.equal(await talk.textContent(), label);
  }
  // A plain letter is ignored.
  const before_letter = (await saved(settings)).length;
  await talk.click();
  await page.keyboard.press("KeyA");
  assert.equal(await talk.textContent(), "apretá la combinación…");
  await page.keyboard.press("Escape");
  assert.equal((await saved(settings)).length, before_letter);

  // Dictation is watched as modifiers only: a key is ignored, the release saves.
  const dictate = page.locator('.keys[data-field="dictate"]');
  await dictate.click();
  await page.keyboard.down("Control");
  await page.keyboard.down("Shift");
  assert.equal(await settings.text(".hint"), "Soltá para usar solo esas teclas.");
  await page.keyboard.press("KeyD");
  assert.equal(await dictate.textContent(), "apretá la combinación…");
  await page.keyboard.up("Shift");
  await page.keyboard.up("Control");
  await until(async () => (await saved(settings)).at(-1)?.dictate === "ctrl+shift", "dictate saved");
  assert.equal(await dictate.textContent(), "Ctrl + Shift");

  // Escape with no recording closes the page.
  await page.keyboard.press("Escape");
  await page.clock.runFor(400);
  await until(async () => (await settings.count("window|hide")) === 1, "the page hidden");
  assert.deepEqual(settings.errors, []);
  await settings.close();
});

test("a refused save restores every control and shows the core's text", async () => {
  const settings = await open_settings({
    preset: { get_settings: { cursorColor: "#ef4444", subtitles: false, voiceSpeed: 0 } },
    scripts: { save_settings: "() => ({ reject: 'no puedo guardar ajustes.json' })" },
  });
  const { page } = settings;
  await page.getByRole("button", { name: "General" }).click();
  const subtitles = page.locator(".row", { hasText: "Subtítulos" }).locator("input");
  assert.equal(await subtitles.isChecked(), false);
  await page.locator(".row", { hasText: "Subtítulos" }).locator(".knob").click();
  await until(async () => (await settings.text(".toast")) === "no puedo guardar ajustes.json", "the toast");
  assert.equal(await subtitles.isChecked(), false);
  await page.getByRole("button", { name: "Puntero" }).click();
  await page.locator('.colour[data-colour="#10b981"]').click();
  await until(async () => (await saved(settings)).length === 2, "the second save");
  await until(async () => (await page.locator(".colour.current").getAttribute("data-colour")) === "#ef4444", "colour back");
  const accent = await page.evaluate(() => document.documentElement.style.getPropertyValue("--accent"));
  assert.equal(accent, "#ef4444");
  // voiceSpeed 0 marks 1.25x.
  await page.getByRole("button", { name: "Voz" }).click();
  assert.equal(await page.locator(".chip.current[data-speed]").textContent(), "1.25x");
  await settings.close();
});

test("focus loss: kept within 600 ms of opening, closes later; abrir-panel opens its panel", async () => {
  const settings = await open_settings({ storage: { "abrir-panel": "novedades" } });
  const { page } = settings;
  await settings.deliver("panel-open");
  await until(async () => (await settings.text(".title")) === "Novedades", "the novedades panel");
  assert.equal(await page.evaluate(() => localStorage.getItem("abrir-panel")), null);
  assert.match(await page.locator("section[data-panel=novedades]").textContent(), /Versión 0\.9\.32/);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await page.clock.runFor(1000);
  assert.equal(await settings.count("window|hide"), 0);
  await page.clock.runFor(600);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await page.clock.runFor(400);
  await until(async () => (await settings.count("window|hide")) === 1, "the page hidden");
  const emitted = (await settings.calls()).filter((c) => c.name === "event|emit" && c.args.event === "settings-panel");
  assert.deepEqual(
    emitted.map((c) => c.args.payload),
    [true, false],
  );
  await settings.close();
});

test("voices: the failure text; the list filtered by gender", async () => {
  const failing = await open_settings({ relay: { "/voices": { status: 500, body: {} } } });
  await failing.page.getByRole("button", { name: "Voz" }).click();
  await until(async () => (await failing.text(".voices")) === "No pude cargar las voces. Fijate la conexión.", "the text");
  await failing.close();

  const settings = await open_settings();
  const { page } = settings;
  await page.getByRole("button", { name: "Voz" }).click();
  await until(async () => (await page.locator(".voice").count()) === 2, "the voices");
  assert.equal(await page.locator(".voice.selected").getAttribute("data-voice"), "v1");
  await page.getByRole("button", { name: "Varón" }).click();
  assert.deepEqual(await page.locator(".voice strong").allTextContents(), ["Tomás"]);
  await page.locator('.voice[data-voice="v2"]').click();
  await until(async () => (await saved(settings)).length === 1, "the save");
  assert.equal((await saved(settings))[0].voiceId, "v2");
  assert.equal((await saved(settings))[0].voiceName, "Tomás");
  await settings.close();
});

test("connecting an app whose finish never comes ends with the time-out text", async () => {
  const settings = await open_settings({
    relay: {
      "/connectors/catalog": { body: { items: [{ slug: "notion", name: "Notion", description: "Notas", categories: [] }] } },
      "/connectors/list": { body: { connections: [] } },
      "/connectors/start": { body: { url: "https://consent.test/notion", pending: "p" } },
      "/connectors/finish": { body: { done: false } },
    },
  });
  const { page } = settings;
  await page.getByRole("button", { name: "Integraciones" }).click();
  await until(async () => (await page.locator(".app-card").count()) === 1, "the catalog");
  assert.equal(await settings.text(".grid-heading"), "Todas las integraciones (1)");
  await page.locator(".app-card button").click();
  await until(async () => (await settings.count("open_target")) === 1, "the consent page");
  assert.equal(
    await settings.text(".integration-note"),
    "Te abrí Notion en el navegador: elegí la cuenta y aceptá. Te espero acá…",
  );
  assert.equal(await page.locator(".app-card button").textContent(), "Esperando…");
  assert.equal(await page.locator(".app-card button").isDisabled(), true);
  for (let ms = 0; ms < 300000; ms += 2500) await page.clock.runFor(2500);
  await until(
    async () => (await settings.text(".integration-note")) === "se terminó el tiempo para conectar la cuenta: probá de nuevo",
    "the time-out",
  );
  assert.equal(await page.locator(".app-card button").textContent(), "Conectar");
  await settings.close();
});

test("under the integrations: none yet with nothing searched, none found for a search", async () => {
  const notion = { slug: "notion", name: "Notion", description: "Notas", categories: [] };
  const cases = [
    { items: [], query: "", note: "Todavía no hay integraciones." },
    { items: [notion], query: "zzz", note: "No encontré esa integración." },
  ];
  for (const { items, query, note } of cases) {
    const settings = await open_settings({
      relay: { "/connectors/catalog": { body: { items } }, "/connectors/list": { body: { connections: [] } } },
    });
    const { page } = settings;
    await page.getByRole("button", { name: "Integraciones" }).click();
    await until(async () => (await page.locator(".grid-heading").count()) === 1, "the panel");
    if (query) await page.locator("input.search").fill(query);
    await until(async () => (await settings.text(".catalog .note")) !== "Cargando…", "the note");
    assert.equal(await settings.text(".catalog .note"), note, JSON.stringify(query));
    await settings.close();
  }
});

test("the microphone panel names where the system keeps its microphone", async () => {
  const agents = [
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36", "Windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36", "Linux"],
  ];
  const shown = {};
  for (const [agent, system] of agents) {
    const context = await suite.browser.newContext({ viewport: { width: 800, height: 540 }, userAgent: agent });
    const settings = await open_settings({ context });
    await settings.page.getByRole("button", { name: "Micrófono" }).click();
    const row = settings.page.locator(".row-text", { hasText: "Micrófono del sistema" });
    await until(async () => (await row.count()) === 1, "the panel");
    shown[system] = await row.locator("small").nth(1).textContent();
    await settings.close();
    await context.close();
  }
  const kinds = "Los integrados o con cable andan mejor que los Bluetooth.";
  assert.deepEqual(shown, {
    Windows: "Uso el que tengas elegido en Windows o Mac. " + kinds,
    Linux: "Uso el que tengas elegido en la configuración de sonido de tu escritorio. " + kinds,
  });
});

test("the manual update check offline ends with the error text and the button enabled", async () => {
  const settings = await open_settings({ scripts: { "updater|check": "() => ({ reject: 'error sending request' })" } });
  const { page } = settings;
  await page.getByRole("button", { name: "General" }).click();
  const button = page.locator(".row", { hasText: "Buscar actualización" }).locator("button");
  await button.click();
  await until(
    async () =>
      (await page.locator(".row", { hasText: "Buscar actualización" }).locator("small").textContent()) ===
      "No pude buscar actualizaciones. Revisá tu conexión y probá de nuevo.",
    "the error text",
  );
  assert.equal(await button.isDisabled(), false);
  await settings.close();
});
