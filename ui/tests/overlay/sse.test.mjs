import assert from "node:assert/strict";
import { test } from "node:test";
import { read_sse } from "../../src/overlay/voice/sse.js";

function response_of(chunks) {
  const encoder = new TextEncoder();
  const stream = new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === "string" ? encoder.encode(chunk) : chunk);
      controller.close();
    },
  });
  return new Response(stream);
}

async function events_of(chunks) {
  const events = [];
  await read_sse(response_of(chunks), (event) => events.push(event));
  return events;
}

test("events are read across chunk boundaries, others ignored, the tail dropped", async () => {
  const accented = new TextEncoder().encode('data: {"delta":"año"}\n\n');
  const cases = [
    [['data: {"delta":"a"}\n\ndata: {"delta":"b"}\n\n'], [{ delta: "a" }, { delta: "b" }]],
    [["data: {\"del", 'ta":"a"}\n', "\n"], [{ delta: "a" }]],
    [[accented.subarray(0, 16), accented.subarray(16)], [{ delta: "año" }]],
    [[": comentario\n\nevent: x\n\n  data: {\"delta\":\"c\"}  \n\n"], [{ delta: "c" }]],
    [['data: {"delta":"a"}\n\ndata: {"delta":"sin cierre"}'], [{ delta: "a" }]],
    [[], []],
  ];
  for (const [chunks, expected] of cases) assert.deepEqual(await events_of(chunks), expected, JSON.stringify(chunks));
});

test("a malformed event or a failing handler fails the whole read", async () => {
  await assert.rejects(events_of(["data: {roto}\n\n"]), SyntaxError);
  await assert.rejects(
    read_sse(response_of(['data: {"error":"x"}\n\n']), () => {
      throw new Error("x");
    }),
    /x/,
  );
});
