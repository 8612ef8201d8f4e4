import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, beforeEach, test } from "node:test";
import { fileURLToPath } from "node:url";
import { start_fake_relay } from "../../../tests/fakes/relay/fake_relay.mjs";

let relay;
before(async () => {
  relay = await start_fake_relay();
});
after(() => relay.close());
beforeEach(() => relay.reset());

test("CORS preflight and headers on every answer", async () => {
  const preflight = await fetch(relay.url + "/chat", {
    method: "OPTIONS",
    headers: { origin: "http://127.0.0.1:1", "access-control-request-method": "POST" },
  });
  assert.equal(preflight.status, 204);
  assert.match(preflight.headers.get("access-control-allow-headers"), /authorization/);
  const answer = await fetch(relay.url + "/me", { method: "POST" });
  assert.equal(answer.headers.get("access-control-allow-origin"), "*");
  assert.equal(relay.log.length, 1, "preflights are not logged");
});

test("scripted answers are used in order and the last repeats", async () => {
  relay.script("/dictate", [{ json: { text: "a" } }, { status: 418, json: { error: "b", phrase: "c" } }]);
  const texts = [];
  for (let i = 0; i < 3; i++) {
    const response = await fetch(relay.url + "/dictate", { method: "POST", body: "{}" });
    texts.push([response.status, await response.json()]);
  }
  assert.deepEqual(texts, [
    [200, { text: "a" }],
    [418, { error: "b", phrase: "c" }],
    [418, { error: "b", phrase: "c" }],
  ]);
});

test("multipart uploads are logged by part", async () => {
  const form = new FormData();
  form.append("audio", new Blob([new Uint8Array([1, 2, 3])], { type: "audio/wav" }), "voz.wav");
  await fetch(relay.url + "/transcribe", { method: "POST", body: form });
  const [request] = relay.requests("/transcribe");
  assert.deepEqual(
    request.parts.map(({ name, filename, type, size }) => ({ name, filename, type, size })),
    [{ name: "audio", filename: "voz.wav", type: "audio/wav", size: 3 }],
  );
});

test("the command-line relay takes its port from the environment and is scripted over HTTP", async () => {
  const program = fileURLToPath(new URL("../../../tests/fakes/relay/fake_relay.mjs", import.meta.url));
  const child = spawn(process.execPath, [program], { env: { ...process.env, FAKE_RELAY_PORT: "0" } });
  try {
    const url = await new Promise((resolve, reject) => {
      let out = "";
      child.stdout.on("data", (chunk) => {
        out += chunk;
        const match = /listening (\S+)/.exec(out);
        if (match) resolve(match[1]);
      });
      child.once("exit", () => reject(new Error("relay exited")));
    });
    await fetch(url + "/__script", {
      method: "POST",
      body: JSON.stringify({ path: "/chat", answers: { sse: [{ delta: "hola" }, { error: "x" }] } }),
    });
    const chat = await fetch(url + "/chat", { method: "POST", body: '{"transcript":"q"}' });
    assert.equal(chat.headers.get("content-type"), "text/event-stream");
    assert.equal(await chat.text(), 'data: {"delta":"hola"}\n\ndata: {"error":"x"}\n\n');
    const log = await (await fetch(url + "/__log")).json();
    assert.deepEqual(log.map((entry) => [entry.path, entry.body]), [["/chat", { transcript: "q" }]]);
  } finally {
    child.kill("SIGTERM");
  }
});

test("the /auth/google exchange mode trades a fake Google code once, checked against its PKCE challenge", async () => {
  const { start_fake_google, s256 } = await import("../../../tests/fakes/google/fake_google.mjs");
  const google = await start_fake_google();
  try {
    relay.script("/auth/google", { exchange: { token_url: google.token_url, client_id: "cliente" } });
    const verifier = "v".repeat(64);
    const redirect_uri = "http://127.0.0.1:9";
    const authorize = (client_id, challenge) =>
      fetch(
        `${google.url}/o/oauth2/v2/auth?` +
          new URLSearchParams({ client_id, redirect_uri, code_challenge: challenge, code_challenge_method: "S256", state: "s" }),
        { redirect: "manual" },
      );
    const sign_in = (record) =>
      fetch(relay.url + "/auth/google", { method: "POST", body: JSON.stringify(record) }).then(async (r) => [
        r.status,
        await r.json(),
      ]);

    const sent = await authorize("cliente", s256(verifier));
    assert.equal(sent.status, 302);
    const back = new URL(sent.headers.get("location"));
    assert.equal(back.origin + back.pathname, redirect_uri + "/");
    assert.equal(back.searchParams.get("state"), "s");
    const code = back.searchParams.get("code");
    assert.match(code, /^4\/0A/);

    assert.deepEqual(await sign_in({ code, verifier: "w".repeat(64), redirectUri: redirect_uri }), [
      401,
      { error: "Google no aceptó el código" },
    ]);
    const [status, answer] = await sign_in({ code, verifier, redirectUri: redirect_uri });
    assert.equal(status, 200);
    assert.equal(answer.token, "sesion-" + google.exchanges[1].access_token);
    assert.equal(answer.user.name, "Ana Prueba");
    assert.equal((await sign_in({ code, verifier, redirectUri: redirect_uri }))[0], 401, "a code is good once");
    assert.deepEqual(
      google.exchanges.map((e) => [e.ok, e.error]),
      [
        [false, "code_verifier"],
        [true, null],
        [false, "unknown or used code"],
      ],
    );

    // Another client's code, and a refusal scripted at Google.
    const other = new URL((await authorize("otro", s256(verifier))).headers.get("location")).searchParams.get("code");
    assert.equal((await sign_in({ code: other, verifier, redirectUri: redirect_uri }))[0], 401);
    google.script({ deny: true });
    const refused = new URL((await authorize("cliente", s256(verifier))).headers.get("location"));
    assert.equal(refused.searchParams.get("error"), "access_denied");
    assert.equal(refused.searchParams.get("code"), null);
  } finally {
    await google.close();
  }
});

test("the voice list names a sample for each voice, which the relay serves as WAV", async () => {
  const answer = await (await fetch(relay.url + "/voices", { method: "POST", body: "{}" })).json();
  assert.equal(answer.defaultVoiceId, answer.voices[0].id);
  assert.ok(answer.voices.length >= 2);
  for (const voice of answer.voices) {
    assert.equal(voice.previewUrl, `${relay.url}/samples/${voice.id}.wav`);
    const sample = await fetch(voice.previewUrl);
    assert.equal(sample.headers.get("content-type"), "audio/wav");
    assert.equal(Buffer.from(await sample.arrayBuffer()).subarray(0, 4).toString("ascii"), "RIFF");
  }
});
