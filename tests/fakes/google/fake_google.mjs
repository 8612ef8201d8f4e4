// A stand-in for Google's OAuth 2.0 server, for the sign-in's tests: HTTP on
// 127.0.0.1.
//   GET /o/oauth2/v2/auth  records the query and answers 302 to its
//                          redirect_uri with a fresh code and the state, or
//                          with error=access_denied when scripted to refuse;
//   POST /token            exchanges that code once, and only with the
//                          recorded client id and redirect_uri and a
//                          code_verifier whose S256 is the recorded challenge.
//
// In-process: `const google = await start_fake_google()`; from another
// process: `node fake_google.mjs --port N`, then POST /__script {deny},
// POST /__reset, GET /__log.

import { createHash, randomBytes } from "node:crypto";
import http from "node:http";
import { close_server, listen, run_when_main } from "../fake_server.mjs";

export const s256 = (verifier) => createHash("sha256").update(verifier, "ascii").digest("base64url");

export async function start_fake_google({ port = 0, host = "127.0.0.1" } = {}) {
  const authorizations = []; // {query: [[key, value], ...], raw, code}
  const exchanges = []; // {form, ok, error, access_token}
  let deny = false;

  function authorize(url, response) {
    const raw = url.search.slice(1);
    const query = [...url.searchParams.entries()];
    const params = url.searchParams;
    const redirect = params.get("redirect_uri");
    const entry = { query, raw, code: null };
    authorizations.push(entry);
    if (!redirect) {
      response.writeHead(400, { "content-type": "text/plain" });
      response.end("missing redirect_uri");
      return;
    }
    const back = new URLSearchParams();
    if (deny) {
      back.set("error", "access_denied");
    } else {
      // Like Google's: a slash and characters that need decoding.
      entry.code = "4/0A" + randomBytes(12).toString("base64url");
      back.set("code", entry.code);
    }
    back.set("state", params.get("state") ?? "");
    const target = new URL(redirect);
    target.search = back.toString();
    response.writeHead(302, { location: target.href });
    response.end();
  }

  function exchange(body, response) {
    const form = Object.fromEntries(new URLSearchParams(body.toString("utf8")));
    const issued = authorizations.find((a) => a.code !== null && a.code === form.code);
    const fail = (error) => {
      exchanges.push({ form, ok: false, error });
      response.writeHead(400, { "content-type": "application/json" });
      response.end(JSON.stringify({ error: "invalid_grant", error_description: error }));
    };
    if (form.grant_type !== "authorization_code") return fail("grant_type");
    if (!issued) return fail("unknown or used code");
    const asked = Object.fromEntries(issued.query);
    if (form.client_id !== asked.client_id) return fail("client_id");
    if (form.redirect_uri !== asked.redirect_uri) return fail("redirect_uri");
    if (asked.code_challenge_method !== "S256" || s256(form.code_verifier ?? "") !== asked.code_challenge) {
      return fail("code_verifier");
    }
    issued.code = null; // a code is good once
    const access_token = "ya29." + randomBytes(9).toString("base64url");
    exchanges.push({ form, ok: true, error: null, access_token });
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ access_token, expires_in: 3599, token_type: "Bearer", id_token: "fake.id.token" }));
  }

  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      const url = new URL(request.url, "http://google");
      if (url.pathname === "/__script") {
        const input = body.length ? JSON.parse(body.toString("utf8")) : {};
        api.script(input);
        response.end("{}");
      } else if (url.pathname === "/__reset") {
        api.reset();
        response.end("{}");
      } else if (url.pathname === "/__log") {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ authorizations, exchanges }));
      } else if (request.method === "GET" && url.pathname === "/o/oauth2/v2/auth") {
        authorize(url, response);
      } else if (request.method === "POST" && url.pathname === "/token") {
        exchange(body, response);
      } else {
        response.writeHead(404);
        response.end();
      }
    });
  });

  const bound = await listen(server, port, host);

  const api = {
    url: `http://${host}:${bound}`,
    port: bound,
    token_url: `http://${host}:${bound}/token`,
    authorizations,
    exchanges,
    // {deny: true}: the next authorizations come back refused.
    script({ deny: refuse = false } = {}) {
      deny = Boolean(refuse);
    },
    reset() {
      authorizations.length = 0;
      exchanges.length = 0;
      deny = false;
    },
    close() {
      return close_server(server);
    },
  };
  return api;
}

await run_when_main(import.meta.url, start_fake_google);
