// What the fakes of outside services share: listening on loopback, closing
// with open connections, and running as a program of their own.

import { pathToFileURL } from "node:url";

// Listens on `host`:`port` (0: any free port); answers the bound port.
export async function listen(server, port, host) {
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  return server.address().port;
}

// Closes the server and the connections still open on it.
export function close_server(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

// When `module_url` is the program node was started with: starts the fake
// on `--port N` (else `default_port`), prints "listening <url>" and stops on
// SIGTERM or SIGINT.
export async function run_when_main(module_url, start, default_port = 0) {
  if (module_url !== pathToFileURL(process.argv[1] ?? "").href) return;
  const index = process.argv.indexOf("--port");
  const port = Number(index >= 0 ? process.argv[index + 1] : default_port);
  const fake = await start({ port });
  process.stdout.write(`listening ${fake.url}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
