// The fakes a newcomer's first run talks to (scripts/run --fakes): the relay,
// the tools host, the realtime voice service and Google's sign-in on the
// `test` preset's loopback ports, the relay answering every question with a
// short scripted turn that speaks, points at the top left of the screen and
// shows a drawing. What the build compiled into the program (the pages'
// client id, the tools' digests) is read from the build folder, so the fakes
// answer that build. It runs until it is ended (SIGTERM or SIGINT).
//
//   node first_run.mjs <build folder>

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { start_fake_google } from "./google/fake_google.mjs";
import { start_fake_realtime, tool_call } from "./realtime/fake_realtime.mjs";
import { start_fake_relay } from "./relay/fake_relay.mjs";
import { start_tools_files } from "./tools_host/serve_files.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// A setting of the build's CMake cache, or null.
export function build_setting(build, name) {
  const cache = fs.readFileSync(path.join(build, "CMakeCache.txt"), "utf8");
  const found = new RegExp(`^${name}:[A-Z]+=(.*)$`, "m").exec(cache);
  return found ? found[1] : null;
}

// The tools the `test` preset's digests name, by their file on the host:
// the stand-in ffmpeg, ONNX Runtime's library from its test-only package
// and a small model made by the build's make_test_model. `remove` deletes
// the model's folder.
export function first_run_tools(build) {
  const files = {
    "ffmpeg-8.1-lgpl-linux-x64.bin": path.join(here, "ffmpeg/fake-ffmpeg"),
    "onnxruntime-1.22.0-linux-x64.so": path.join(
      here, "onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"),
  };
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "velko-first-run-"));
  const maker = path.join(build, "tests/background/make_test_model");
  const model = path.join(folder, "birefnet-lite-1024.onnx");
  if (fs.existsSync(maker) && spawnSync(maker, ["neg_identity", model]).status === 0) {
    files["birefnet-lite-1024.onnx"] = model;
  }
  return { files, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

const DRAWING =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 120">' +
  '<rect x="20" y="30" width="70" height="60" rx="8" fill="#ffd166" stroke="#333" stroke-width="3"/>' +
  '<path d="M100 60 H150" stroke="#333" stroke-width="3"/><path d="M140 50 L152 60 L140 70" fill="none" stroke="#333" stroke-width="3"/>' +
  '<circle cx="175" cy="60" r="18" fill="#06d6a0" stroke="#333" stroke-width="3"/></svg>';

export const FIRST_TURN = [
  { delta: "¡Hola! Soy Velko, y esto es lo que hago: te hablo, " },
  { delta: "te señalo cosas en la pantalla y te dibujo lo que te explico. " },
  { delta: "Mirá, arriba a la izquierda. [POINT:60,40:acá arriba]" },
  { delta: `[DRAW:Cómo funciono]${DRAWING}[/DRAW]` },
];

// client_id: the one the pages give Google; tools: {file name: path} the
// tools host serves. ports: the `test` preset's unless given (0 picks free
// ones, for tests).
export async function start_first_run_fakes({
  client_id, tools = {}, relay_port = 47801, tools_port = 47802, realtime_port = 47803, google_port = 47804,
} = {}) {
  const google = await start_fake_google({ port: google_port });
  const relay = await start_fake_relay({ port: relay_port });
  const tools_host = await start_tools_files({ port: tools_port, files: tools });
  const realtime = await start_fake_realtime({ port: realtime_port });
  const script = () => {
    relay.script("/auth/google", { exchange: { token_url: google.token_url, client_id } });
    relay.script("/transcribe", { json: { text: "¿qué sabés hacer?" } });
    relay.script("/chat", { sse: FIRST_TURN });
    // The realtime voice (on by default) hears the question and looks at the
    // screen, which runs the same turn through "/chat" and reads its words.
    realtime.heard("¿qué sabés hacer?");
    realtime.script("response", [tool_call("mirar_pantalla", { pedido: "mostrar lo que sé hacer" })]);
  };
  script();
  return {
    urls: { relay: relay.url, tools: tools_host.url, realtime: realtime.url, google: google.url },
    async close() {
      await Promise.allSettled([relay.close(), tools_host.close(), realtime.close(), google.close()]);
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const build = process.argv[2];
  if (!build) {
    process.stderr.write("usage: node first_run.mjs <build folder>\n");
    process.exit(2);
  }
  const client_id = build_setting(build, "VELKO_GOOGLE_CLIENT_ID");
  const tools = first_run_tools(build);
  const fakes = await start_first_run_fakes({ client_id, tools: tools.files });
  process.stdout.write(`fakes listening: ${Object.values(fakes.urls).join(" ")}\n`);
  const stop = () => fakes.close().then(() => {
    tools.remove();
    process.exit(0);
  });
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
