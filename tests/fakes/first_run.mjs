// The fakes a newcomer's first run talks to (scripts/run --fakes): the relay,
// the realtime voice service and Google's sign-in on the `test` preset's
// loopback ports, the relay answering every question with a short scripted
// turn that speaks, points at the top left of the screen and shows a
// drawing. It runs until it is ended (SIGTERM or SIGINT).
//
//   node first_run.mjs

import { start_fake_google } from "./google/fake_google.mjs";
import { start_fake_realtime, tool_call } from "./realtime/fake_realtime.mjs";
import { start_fake_relay } from "./relay/fake_relay.mjs";

// The client id the `test` preset compiles into the pages.
const CLIENT_ID = "velko-desktop.apps.googleusercontent.invalid";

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

// ports: the `test` preset's unless given (0 picks free ones, for tests).
export async function start_first_run_fakes({ relay_port = 47801, realtime_port = 47803, google_port = 47804 } = {}) {
  const google = await start_fake_google({ port: google_port });
  const relay = await start_fake_relay({ port: relay_port });
  const realtime = await start_fake_realtime({ port: realtime_port });
  const script = () => {
    relay.script("/auth/google", { exchange: { token_url: google.token_url, client_id: CLIENT_ID } });
    relay.script("/transcribe", { json: { text: "¿qué sabés hacer?" } });
    relay.script("/chat", { sse: FIRST_TURN });
    // The realtime voice (on by default) hears the question and looks at the
    // screen, which runs the same turn through "/chat" and reads its words.
    realtime.heard("¿qué sabés hacer?");
    realtime.script("response", [tool_call("mirar_pantalla", { pedido: "mostrar lo que sé hacer" })]);
  };
  script();
  return {
    urls: { relay: relay.url, realtime: realtime.url, google: google.url },
    async close() {
      await Promise.allSettled([relay.close(), realtime.close(), google.close()]);
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const fakes = await start_first_run_fakes();
  process.stdout.write(`fakes listening: ${Object.values(fakes.urls).join(" ")}\n`);
  const stop = () => fakes.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
