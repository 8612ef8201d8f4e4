// A tools host in node for the first run's fakes: "/herramientas/<name>"
// answers the file given for that name (a "range: bytes=N-" request gets
// 206 and the rest), anything else 404.
//
//   const host = await start_tools_files({ port, files: { "<name>": "<path>" } })

import fs from "node:fs";
import http from "node:http";
import { close_server, listen } from "../fake_server.mjs";

export async function start_tools_files({ port = 0, host = "127.0.0.1", files = {} } = {}) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://tools").pathname.replace(/^\/herramientas\//, ""));
    requests.push({ method: request.method, name, range: request.headers.range ?? "" });
    const file = Object.hasOwn(files, name) ? files[name] : null;
    if (!file || !fs.existsSync(file)) {
      response.writeHead(404, { "content-length": 0 });
      response.end();
      return;
    }
    const size = fs.statSync(file).size;
    const from = Number(/^bytes=(\d+)-$/.exec(request.headers.range ?? "")?.[1] ?? 0);
    if (from > size) {
      response.writeHead(416, { "content-range": `bytes */${size}`, "content-length": 0 });
      response.end();
      return;
    }
    const headers = { "content-length": size - from, "content-type": "application/octet-stream" };
    if (from > 0) headers["content-range"] = `bytes ${from}-${size - 1}/${size}`;
    response.writeHead(from > 0 ? 206 : 200, headers);
    if (request.method === "HEAD" || from === size) response.end();
    else fs.createReadStream(file, { start: from }).pipe(response);
  });
  const bound = await listen(server, port, host);
  return {
    url: `http://${host}:${bound}`,
    requests: () => requests.slice(),
    close: () => close_server(server),
  };
}
