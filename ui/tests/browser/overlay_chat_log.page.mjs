// The chat log of the built overlay page: kept to its last 500 entries in
// local storage, mirrored to the core through `chatlog_write`, and merged at
// start-up with the core's file and the relay's copy within ten minutes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { START_TIME, drive, open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const writes = async (overlay) =>
  (await overlay.calls()).filter((call) => call.name === "chatlog_write").map((call) => call.args.text);

test("a turn keeps the log at 500 entries and the core's file gets the same text", async () => {
  const earlier = Array.from({ length: 499 }, (_, i) => ({
    role: i % 2 === 0 ? "user" : "assistant",
    text: `mensaje ${i}`,
    at: START_TIME - (499 - i) * 1000,
  }));
  const overlay = await open_overlay(suite, { storage: { "historial-chat": JSON.stringify(earlier) } });
  suite.relay.script("/transcribe", { json: { text: "abrime el informe" } });
  suite.relay.script("/chat", { sse: [{ delta: "Listo." }, { delta: " Te lo abro ya." }] });
  await overlay.voice_turn();

  const written = await writes(overlay);
  assert.equal(written.length, 1);
  assert.equal(await overlay.storage("historial-chat"), written[0]);
  const log = JSON.parse(written[0]);
  assert.equal(log.length, 500);
  assert.deepEqual(log[0], earlier[1]);
  assert.deepEqual(log.slice(-2), [
    { role: "user", text: "abrime el informe", at: START_TIME, voice: true },
    { role: "assistant", text: "Listo. Te lo abro ya.", at: START_TIME, voice: true },
  ]);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("the start-up sync merges the file and the relay, one entry per ten minutes", async () => {
  const asked = START_TIME - 3600000;
  const local = [
    { role: "user", text: "¿Qué hora es?", at: asked },
    { role: "assistant", text: "Son las tres.", at: asked },
  ];
  // Each row: where an entry comes from, the entry, and whether the merge keeps it.
  const rows = [
    { from: "file", entry: { role: "user", text: "¿Qué hora es?", at: asked + 599999 }, kept: false },
    { from: "file", entry: { role: "user", text: "  ¿QUÉ hora\n es? ", at: asked - 300000 }, kept: false },
    { from: "file", entry: { role: "assistant", text: "Son las tres.", at: asked + 600000 }, kept: true },
    { from: "file", entry: { role: "assistant", text: "Son las tres.", at: asked - 600000 }, kept: true },
    { from: "file", entry: { role: "assistant", text: "¿Qué hora es?", at: asked }, kept: true },
    { from: "relay", entry: { role: "assistant", text: "Son las tres.", at: asked + 900000 }, kept: false },
    { from: "relay", entry: { role: "user", text: "desde el teléfono", at: asked + 60000 }, kept: true },
    { from: "relay", entry: { role: "user", text: "sin fecha" }, kept: false },
  ];
  const overlay = await open_overlay(suite, { storage: { "historial-chat": JSON.stringify(local) } });
  const from = (source) => rows.filter((row) => row.from === source).map((row) => row.entry);
  await overlay.script("chatlog_read", JSON.stringify(from("file")));
  suite.relay.script("/chat/history", { json: { entries: from("relay") } });

  // Nothing is merged before the sync's time.
  await overlay.page.clock.runFor(3999);
  assert.deepEqual(await writes(overlay), []);
  await overlay.page.clock.runFor(1);
  await until(async () => (await writes(overlay)).length === 1, "chatlog_write");

  const expected = [...local, ...rows.filter((row) => row.kept).map((row) => row.entry)].sort((a, b) => a.at - b.at);
  const [written] = await writes(overlay);
  assert.deepEqual(JSON.parse(written), expected);
  assert.equal(await overlay.storage("historial-chat"), written);
  const [history] = suite.relay.requests("/chat/history");
  assert.deepEqual(history.body, { since: 0 });
  assert.equal(history.headers.authorization, "Bearer token-de-prueba");
  assert.equal(await overlay.storage("chat-sincronizado"), String(START_TIME + 4000));
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("the tour's instructions stay out of the log and the chat view; the answers and what the person asked go in", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("get_settings", { realtimeVoice: false, pushToTalk: "ctrl+alt" });
  const turns = [
    { answer: "Veo tu correo y una planilla.", run: () => overlay.deliver("onboarding-demo", { kind: "help" }) },
    { answer: "Vamos juntos, Ana.", run: () => overlay.deliver("onboarding-demo", { kind: "final" }) },
    {
      answer: "Es un botón.",
      run: async () => {
        suite.relay.script("/transcribe", { json: { text: "¿Qué es esto?" } });
        await overlay.voice_turn();
      },
    },
  ];
  for (const { answer, run } of turns) {
    const before = (await writes(overlay)).length;
    suite.relay.script("/chat", { sse: [{ delta: answer }] });
    await run();
    await drive(overlay.page, async () => (await writes(overlay)).length > before, "the log written");
  }
  const log = JSON.parse((await writes(overlay)).at(-1)).map(({ role, text }) => [role, text]);
  assert.deepEqual(log, [
    ["assistant", "Veo tu correo y una planilla."],
    ["assistant", "Vamos juntos, Ana."],
    ["user", "¿Qué es esto?"],
    ["assistant", "Es un botón."],
  ]);
  // An older log that still holds them shows them neither.
  await overlay.page.evaluate(() => {
    const log = JSON.parse(localStorage.getItem("historial-chat"));
    log.unshift({ role: "user", text: "(bienvenida final) cerrá la bienvenida.", at: log[0].at });
    localStorage.setItem("historial-chat", JSON.stringify(log));
  });
  await overlay.page.evaluate(() => document.querySelector(".island-card")?.remove());
  const move = () => overlay.deliver("cursor-moved", { x: 640, y: 7, mx: 640, my: 7, down: false });
  await move();
  await overlay.page.clock.runFor(650);
  await move();
  await until(() => overlay.page.evaluate(() => Boolean(document.querySelector('.island-home button[title="Chat"]'))), "home");
  await overlay.page.click('.island-home button[title="Chat"]');
  await until(async () => (await overlay.page.locator(".chat-line").count()) > 0, "the chat view");
  const shown = await overlay.page.$$eval(".chat-line", (lines) =>
    lines.map((line) => [line.classList.contains("user") ? "user" : "assistant", line.querySelector("span").textContent]),
  );
  assert.deepEqual(shown, log);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
