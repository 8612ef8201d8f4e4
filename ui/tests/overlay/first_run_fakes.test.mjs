// The fakes of a newcomer's first run (scripts/run --fakes): every question
// gets a turn that the page speaks, points with and shows as a drawing, over
// the classic road ("/chat") and the realtime voice's (which looks at the
// screen, and so runs the same "/chat").
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import WebSocket from "ws";

import { start_first_run_fakes } from "../../../tests/fakes/first_run.mjs";
import { FAKE_KEY, FAKE_MODEL } from "../../../tests/fakes/realtime/fake_realtime.mjs";
import { parse_targets } from "../../src/overlay/actions/pointing.js";
import { speakable_text } from "../../src/overlay/voice/speech_text.js";
import { parse_visual } from "../../src/overlay/cards/visual_parse.js";

let fakes;
before(async () => {
  fakes = await start_first_run_fakes({ relay_port: 0, realtime_port: 0, google_port: 0 });
});
after(() => fakes?.close());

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
