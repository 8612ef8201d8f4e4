// The settings page: the shortcut recorder, saving, closing, panels, voices,
// integrations and the manual update check; each panel's switches, the
// account, the memory, the microphone test and the connected accounts.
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

// The switches of every panel, each saving its own key; the speed chips.
test("each panel's switches and chips save their own key", async () => {
  const settings = await open_settings({ relay: { "/me": { body: { labs: true } } } });
  const { page } = settings;
  const labs = page.locator('.nav-entry[data-panel="labs"]');
  await until(async () => await labs.isVisible(), "the labs entry");
  const switches = [
    ["General", "Mostrar en grabaciones de pantalla", "showInRecordings"],
    ["General", "Aviso de estafas", "scamAlerts"],
    ["General", "Subtítulos", "subtitles"],
    ["General", "Ocultar el puntero flotante", "hideBuddy"],
    ["Voz", "Conversación en tiempo real", "realtimeVoice"],
    ["Atajos", "Dictado activado", "dictation"],
    ["Puntero", "Estela al hablarme", "showTrail"],
    ["Labs", "Pajarito", "labsBird"],
  ];
  for (const [panel, title, key] of switches) {
    await page.locator(".nav-entry", { hasText: panel }).click();
    const row = page.locator("section:not([hidden]) .row", { hasText: title });
    const before_count = (await saved(settings)).length;
    await row.locator(".knob").click();
    await until(async () => (await saved(settings)).length === before_count + 1, key);
    assert.equal((await saved(settings)).at(-1)[key], true, key);
    assert.equal(await row.locator("input").isChecked(), true, key);
  }
  await page.locator(".nav-entry", { hasText: "Voz" }).click();
  await page.locator('.chip[data-speed="0.5"]').click();
  await until(async () => (await saved(settings)).at(-1)?.voiceSpeed === 0.5, "the speed");
  assert.equal(await page.locator(".chip.current[data-speed]").textContent(), "0.5x");

  // Start at login goes to the autostart service, not to the record.
  await page.locator(".nav-entry", { hasText: "General" }).click();
  const login = page.locator(".row", { hasText: "Iniciar con la compu" });
  const records = (await saved(settings)).length;
  await login.locator(".knob").click();
  await until(async () => (await settings.count("autostart|enable")) === 1, "the enable call");
  await until(async () => (await settings.text(".toast")) === "Guardado ✓", "the toast");
  assert.equal((await saved(settings)).length, records);
  await settings.script("autostart|disable", "() => ({ reject: 'sin permiso' })");
  await login.locator(".knob").click();
  await until(async () => (await settings.text(".toast")) === "sin permiso", "the refusal");
  assert.equal(await login.locator("input").isChecked(), true);
  assert.deepEqual(settings.errors, []);
  await settings.close();
});

test("the account panel: the user, the two-step delete and its failure", async () => {
  let deletes = 0;
  const settings = await open_settings({
    relay: { "/account/delete": () => (++deletes === 1 ? { status: 500, body: {} } : { body: {} }) },
  });
  const { page } = settings;
  assert.equal(await settings.text(".user-name"), "Ana Prueba");
  assert.equal(await settings.text(".user-email"), "ana@example.com");
  assert.equal(await settings.text(".avatar"), "A");
  assert.equal(await settings.text(".version"), "Velko v0.9.32");
  const cuenta = page.locator("section[data-panel=cuenta]");
  assert.match(await cuenta.locator(".row", { hasText: "Sesión" }).textContent(), /ana@example\.com/);
  // Located by its look: its name changes while armed.
  const remove = cuenta.locator("button.danger");
  await remove.click();
  assert.equal(await remove.textContent(), "¿Seguro? Tocá otra vez");
  await page.clock.runFor(5000);
  assert.equal(await remove.textContent(), "Borrar cuenta");
  // Armed again; the relay fails the first time.
  await remove.click();
  await remove.click();
  await until(
    async () => (await settings.text("section[data-panel=cuenta] .error")) === "No se pudo, probá de nuevo",
    "the failure",
  );
  assert.equal(await remove.isDisabled(), false);
  assert.equal(await settings.count("window|hide"), 0);
  await remove.click();
  await remove.click();
  await until(async () => deletes === 2, "the second delete");
  // The relay has answered, but the page may take its answer after a first
  // step of the paused clock: the clock goes on until the page hides.
  await until(async () => {
    await page.clock.runFor(100);
    return (await settings.count("window|hide")) === 1;
  }, "the page hidden");
  const emitted = (await settings.calls()).filter((c) => c.name === "event|emit").map((c) => c.args.event);
  assert.ok(emitted.includes("signed-out"));
  assert.equal(await settings.text(".user-name"), "Tu cuenta");
  assert.match(await cuenta.locator(".row", { hasText: "Sesión" }).textContent(), /No iniciaste sesión/);
  assert.deepEqual(settings.errors, []);
  await settings.close();
});

test("the buttons that leave the page: sign-out, quit, report and the tour again", async () => {
  const cases = [
    { panel: "Cuenta", button: "Cerrar sesión", event: "signed-out", hides: true },
    { panel: "Cuenta", button: "Salir", command: "quit_app", hides: false },
    { panel: "Ayuda", button: "Reportar", event: "report-problem", hides: true },
    { panel: "Ayuda", button: "Repetir", command: "open_onboarding", request: "/onboarding/reset", hides: true },
  ];
  for (const { panel, button, event, command, request, hides } of cases) {
    const settings = await open_settings({ relay: { "/onboarding/reset": { body: {} }, "/auth/logout": { body: {} } } });
    const { page } = settings;
    await page.locator(".nav-entry", { hasText: panel }).click();
    await page.locator("section:not([hidden])").getByRole("button", { name: button, exact: true }).click();
    if (command) await until(async () => (await settings.count(command)) === 1, command);
    if (event) {
      await until(
        async () => (await settings.calls()).some((c) => c.name === "event|emit" && c.args.event === event),
        event,
      );
    }
    if (request) assert.ok(settings.requests.some((r) => r.path === request), request);
    if (hides) {
      await page.clock.runFor(400);
      await until(async () => (await settings.count("window|hide")) === 1, `${button} hides the page`);
    } else {
      assert.equal(await settings.count("window|hide"), 0, button);
    }
    await settings.close();
  }
});

test("memory: the relay's notes and limit, the count, saving, the two-step wipe and failures", async () => {
  const failing = await open_settings();
  await failing.page.locator(".nav-entry", { hasText: "Memoria" }).click();
  const area = failing.page.locator("section[data-panel=memoria] textarea");
  await until(
    async () => (await area.getAttribute("placeholder")) === "No pude cargar tu memoria. Fijate la conexión a internet.",
    "the load failure",
  );
  await failing.close();

  const stored = [];
  const settings = await open_settings({
    relay: {
      "/memory": { body: { notes: ["Me llamo Ana", "Soy docente"], limit: 40 } },
      "/memory/save": (body) => {
        stored.push(body.notes);
        if (stored.length === 2) return { status: 500, body: {} };
        return { body: { notes: body.notes ? body.notes.split("\n") : [], limit: 40 } };
      },
    },
  });
  const { page } = settings;
  await page.locator(".nav-entry", { hasText: "Memoria" }).click();
  const text = page.locator("section[data-panel=memoria] textarea");
  const count = page.locator("section[data-panel=memoria] .count");
  await until(async () => (await text.inputValue()) === "Me llamo Ana\nSoy docente", "the notes");
  assert.equal(await text.getAttribute("maxlength"), "40");
  assert.equal(await count.textContent(), "24 / 40 caracteres");
  await text.fill("Me llamo Ana\nSoy docente\nVivo en Rosario");
  assert.equal(await count.textContent(), "40 / 40 caracteres");
  assert.equal(await count.evaluate((node) => node.classList.contains("full")), true);
  await page.getByRole("button", { name: "Guardar" }).click();
  await until(async () => (await settings.text(".toast")) === "Guardado ✓", "the save");
  assert.equal(stored[0], "Me llamo Ana\nSoy docente\nVivo en Rosario");
  // The second save fails: the text stays, the toast says so.
  await page.clock.runFor(2000);
  await page.getByRole("button", { name: "Guardar" }).click();
  await until(async () => (await settings.text(".toast")) === "No pude guardar", "the failed save");
  assert.equal(await text.inputValue(), "Me llamo Ana\nSoy docente\nVivo en Rosario");
  const wipe = page.locator("section[data-panel=memoria] .buttons button.ghost");
  await wipe.click();
  assert.equal(await wipe.textContent(), "¿Seguro? Tocá de nuevo");
  await page.clock.runFor(4000);
  assert.equal(await wipe.textContent(), "Borrar todo");
  assert.equal(stored.length, 2);
  await wipe.click();
  await wipe.click();
  await until(async () => stored.length === 3, "the wipe");
  assert.equal(stored[2], "");
  await until(async () => (await text.inputValue()) === "", "the empty text");
  assert.equal(await wipe.textContent(), "Borrar todo");
  assert.equal(await count.textContent(), "0 / 40 caracteres");
  assert.deepEqual(settings.errors, []);
  await settings.close();
});

test("the microphone test: a refused start, a loud and a silent five seconds", async () => {
  const cases = [
    {
      scripts: { start_recording: "() => ({ reject: 'sin micrófono' })" },
      status: "No pude usar el micrófono: sin micrófono",
    },
    { scripts: { recording_level: "() => 0.5" }, status: "¡Te escucho perfecto!" },
    {
      scripts: { recording_level: "() => 0" },
      status: "Casi no te escuché. Revisá que el micrófono esté conectado y con permiso.",
    },
  ];
  for (const { scripts, status } of cases) {
    const settings = await open_settings({ scripts });
    const { page } = settings;
    await page.locator(".nav-entry", { hasText: "Micrófono" }).click();
    const start = page.getByRole("button", { name: "Probar micrófono" });
    await start.click();
    const refused = status.startsWith("No pude");
    if (!refused) {
      await until(async () => (await settings.text(".mic-status")) === "Hablá un poquito…", "the test running");
      assert.equal(await start.isDisabled(), true);
      // Focus loss does not close the page during the test.
      await page.clock.runFor(700);
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      for (let ms = 0; ms < 5600 && (await start.isDisabled()); ms += 70) await page.clock.runFor(70);
    }
    await until(async () => (await settings.text(".mic-status")) === status, status);
    assert.equal(await start.isDisabled(), false);
    assert.equal(await settings.count("stop_recording"), refused ? 0 : 1, status);
    assert.equal(await page.locator(".meter .bar.lit").count(), 0);
    assert.equal(await settings.count("window|hide"), 0);
    await settings.close();
  }
});

test("connected accounts: the service box, the label editor and the two-step disconnect", async () => {
  const account = {
    id: "c1",
    service: "notion",
    email: "ana@example.com",
    label: "",
    connectedAt: "2026-11-02 23:30:00",
  };
  const sent = [];
  const settings = await open_settings({
    relay: {
      "/connectors/catalog": { body: { items: [{ slug: "notion", name: "Notion", description: "Notas", categories: [] }] } },
      "/connectors/list": { body: { connections: [account] } },
      "/connectors/label": (body) => {
        sent.push(["label", body]);
        return { body: { connections: [{ ...account, label: body.label }] } };
      },
      "/connectors/remove": (body) => {
        sent.push(["remove", body]);
        return { body: { connections: [] } };
      },
    },
  });
  const { page } = settings;
  await page.locator(".nav-entry", { hasText: "Integraciones" }).click();
  const box = page.locator(".service-box");
  await until(async () => (await box.count()) === 1, "the connected box");
  assert.equal(await settings.text(".connected h2"), "Conectadas");
  assert.equal(await box.locator(".service-head small").textContent(), "Conectado");
  assert.equal(await box.locator(".account-text small").textContent(), "Conectada el 2 nov");
  assert.equal(await box.locator(".add").textContent(), "+ Agregar otra cuenta de Notion");
  assert.equal(await page.locator(".app-card button").textContent(), "Otra cuenta");

  await box.locator(".label-tag").click();
  await box.getByRole("button", { name: "Trabajo" }).click();
  await until(async () => (await box.locator(".label-tag").textContent()) === "Trabajo", "the label");
  assert.deepEqual(sent.at(-1), ["label", { id: "c1", label: "Trabajo" }]);
  // A typed label by Enter; Escape closes the editor without saving.
  await box.locator(".label-tag").click();
  await box.locator(".label-editor input").fill("  Club  ");
  await box.locator(".label-editor input").press("Enter");
  await until(async () => (await box.locator(".label-tag").textContent()) === "Club", "the typed label");
  await box.locator(".label-tag").click();
  assert.equal(await box.locator(".label-editor input").inputValue(), "Club");
  await box.locator(".label-editor input").press("Escape");
  await until(async () => (await box.locator(".label-editor").count()) === 0, "the editor closed");
  assert.equal(sent.length, 2);
  assert.equal(await settings.count("window|hide"), 0);

  const disconnect = box.getByRole("button", { name: "Desconectar" });
  await disconnect.click();
  assert.equal(await box.locator("button.ghost", { hasText: "¿Seguro?" }).count(), 1);
  assert.equal(sent.length, 2);
  await box.getByRole("button", { name: "¿Seguro?" }).click();
  await until(async () => (await page.locator(".service-box").count()) === 0, "the box gone");
  assert.deepEqual(sent.at(-1), ["remove", { id: "c1" }]);
  assert.equal(await page.locator(".app-card button").textContent(), "Conectar");
  assert.deepEqual(settings.errors, []);
  await settings.close();
});
