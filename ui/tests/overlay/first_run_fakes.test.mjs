// The fakes of a newcomer's first run (scripts/run --fakes): every question
// gets a turn that the page speaks, points with and shows as a drawing, over
// the classic road ("/chat") and the realtime voice's (which looks at the
// screen, and so runs the same "/chat").
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import WebSocket from "ws";

import { build_setting, start_first_run_fakes } from "../../../tests/fakes/first_run.mjs";
import { FAKE_KEY, FAKE_MODEL } from "../../../tests/fakes/realtime/fake_realtime.mjs";
import { parse_targets } from "../../src/overlay/actions/pointing.js";
import { speakable_text } from "../../src/overlay/voice/speech_text.js";
import { parse_visual } from "../../src/overlay/cards/visual_parse.js";

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "velko-first-run-test-"));
const tool = path.join(folder, "herramienta.bin");
fs.writeFileSync(tool, "0123456789");

let fakes;
before(async () => {
  fakes = await start_first_run_fakes({
    client_id: "id-de-prueba",
    tools: { "herramienta.bin": tool },
    relay_port: 0,
    tools_port: 0,
    realtime_port: 0,
    google_port: 0,
  });
});
after(async () => {
  await fakes?.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

test("the build's settings are read from its CMake cache, whatever their type", () => {
  const build = path.join(folder, "build");
  fs.mkdirSync(build);
  fs.writeFileSync(
    path.join(build, "CMakeCache.txt"),
    "// comentario\nVELKO_GOOGLE_CLIENT_IDX:STRING=otro\nVELKO_GOOGLE_CLIENT_ID:STRING=cliente.apps\nVELKO_BENCH:BOOL=ON\n",
  );
  assert.equal(build_setting(build, "VELKO_GOOGLE_CLIENT_ID"), "cliente.apps");
  assert.equal(build_setting(build, "VELKO_BENCH"), "ON");
  assert.equal(build_setting(build, "VELKO_NADA"), null);
});

test("the tools host serves the tools it is given, the rest of one from a range, and nothing else", async () => {
  const whole = await fetch(`${fakes.urls.tools}/herramientas/herramienta.bin`);
  assert.equal(whole.status, 200);
  assert.equal(await whole.text(), "0123456789");
  const rest = await fetch(`${fakes.urls.tools}/herramientas/herramienta.bin`, { headers: { range: "bytes=4-" } });
  assert.equal(rest.status, 206);
  assert.equal(rest.headers.get("content-range"), "bytes 4-9/10");
  assert.equal(await rest.text(), "456789");
  const past = await fetch(`${fakes.urls.tools}/herramientas/herramienta.bin`, { headers: { range: "bytes=11-" } });
  assert.equal(past.status, 416);
  assert.equal((await fetch(`${fakes.urls.tools}/herramientas/otra.bin`)).status, 404);
});

test("a question to the fake relay answers words to speak, a point on the screen and a drawing", async () => {
  const response = await fetch(`${fakes.urls.relay}/chat`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ transcript: "hola", history: [] }),
  });
  const events = (await response.text())
    .split("\n")
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice(5).trim())
    .filter((data) => data.startsWith("{"))
    .map((data) => JSON.parse(data));
  const answer = events.map((event) => event.delta ?? "").join("");
  assert.match(speakable_text(answer), /^¡Hola! Soy Velko/);
  const [target] = parse_targets(answer);
  assert.deepEqual([target.x, target.y, target.label], [60, 40, "acá arriba"]);
  const visual = parse_visual(answer);
  assert.deepEqual([visual?.kind, visual?.title], ["draw", "Cómo funciono"]);
  assert.match(visual.svg, /^<svg /);
  const second = await fetch(`${fakes.urls.relay}/chat`, { method: "POST", body: "{}" });
  assert.match(await second.text(), /POINT:60,40/, "every question gets the same turn");
});

test("the fake relay's update feed offers nothing newer, as a feed with no update answers", async () => {
  const response = await fetch(`${fakes.urls.relay}/update/linux/x86_64/0.9.32`);
  assert.equal(response.status, 204);
  assert.equal(await response.text(), "");
});

test("the fake realtime voice answers a question by looking at the screen", async () => {
  const socket = new WebSocket(`${fakes.urls.realtime}/v1/realtime?model=${FAKE_MODEL}`, [
    "realtime",
    "openai-insecure-api-key." + FAKE_KEY,
  ]);
  const seen = [];
  socket.on("message", (data) => seen.push(JSON.parse(String(data))));
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  socket.send(JSON.stringify({ type: "response.create" }));
  const give_up = Date.now() + 5000;
  while (!seen.some((event) => event.type === "response.function_call_arguments.done") && Date.now() < give_up) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const call = seen.find((event) => event.type === "response.function_call_arguments.done");
  assert.equal(call?.name, "mirar_pantalla");
  socket.close();
});
