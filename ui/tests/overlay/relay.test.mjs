import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { make_wav, start_fake_relay } from "../../../tests/fakes/relay/fake_relay.mjs";
import { RelayError, app_platform, create_relay, is_offline } from "../../src/overlay/voice/relay.js";
import { create_session } from "../../src/shared/session.js";
import { memory_storage } from "./support/page_harness.mjs";

let relay;
before(async () => {
  relay = await start_fake_relay();
});
after(() => relay.close());
beforeEach(() => relay.reset());

function client(initial = { sesion: "tok", usuario: '{"name":"Ana"}' }) {
  const storage = memory_storage(initial);
  const session = create_session(storage);
  const expired = [];
  let object_urls = 0;
  const abort = { signal: null };
  const api = create_relay({
    base_url: relay.url,
    fetch: (url, init) => fetch(url, init),
    session,
    platform: "windows",
    turn_signal: () => abort.signal,
    on_session_expired: () => expired.push("sesion-vencida"),
    create_object_url: () => `blob:${++object_urls}`,
  });
  api.set_app_version("0.9.32");
  return { api, storage, session, expired, abort };
}

describe("relay_fetch", () => {
  test("headers: the auth headers win, signed out still sends 'Bearer '", async () => {
    // Fetch trims header values on the wire, so the signed-out "Bearer "
    // arrives as "Bearer"; the header object itself keeps the blank.
    const cases = [
      [{ sesion: "tok" }, "Bearer tok", "Bearer tok"],
      [{}, "Bearer ", "Bearer"],
    ];
    for (const [initial, header, authorization] of cases) {
      relay.reset();
      const { api } = client(initial);
      assert.equal(api.auth_headers().authorization, header);
      await api.relay_fetch("/dictate", {
        method: "POST",
        headers: { authorization: "mine", "content-type": "application/json" },
        body: JSON.stringify({ text: "x" }),
      });
      const [request] = relay.requests("/dictate");
      assert.equal(request.headers.authorization, authorization);
      assert.equal(request.headers["x-app-version"], "0.9.32");
      assert.equal(request.headers["x-app-platform"], "windows");
      assert.equal(request.headers["content-type"], "application/json");
    }
  });

  test("error answers", async () => {
    const cases = [
      { answer: { status: 500, text: "se rompió" }, error: { name: "Error", message: "/chat: 500 se rompió" } },
      {
        answer: { status: 503, json: { error: "Estamos en mantenimiento.", phrase: "mantenimiento" } },
        error: { name: "RelayError", message: "Estamos en mantenimiento.", phrase: "mantenimiento" },
      },
      { answer: { status: 400, json: { error: "sin frase" } }, error: { name: "Error", message: '/chat: 400 {"error":"sin frase"}' } },
    ];
    for (const row of cases) {
      relay.script("/chat", row.answer);
      const { api, session } = client();
      await assert.rejects(api.relay_fetch("/chat", { method: "POST", body: "{}" }), row.error);
      assert.equal(session.token(), "tok", "only a 401 clears the session");
    }
  });

  test("a 401 clears the session, raises sesion-vencida and still throws the relay error", async () => {
    relay.unauthorized(["*"]);
    const { api, storage, expired } = client();
    await assert.rejects(
      api.relay_fetch("/transcribe", { method: "POST", body: "x" }),
      (error) => error instanceof RelayError && error.phrase === "sesion_vencida",
    );
    assert.equal(storage.getItem("sesion"), null);
    assert.equal(storage.getItem("usuario"), null);
    assert.deepEqual(expired, ["sesion-vencida"]);
  });

  test("the turn's abort signal aborts the request", async () => {
    relay.script("/chat", { sse: [{ delta: "x" }], delay_ms: 2000 });
    const { api, abort } = client();
    const controller = new AbortController();
    abort.signal = controller.signal;
    const pending = api.relay_fetch("/chat", { method: "POST", body: "{}" });
    controller.abort();
    await assert.rejects(pending, { name: "AbortError" });
  });
});

describe("phrases", () => {
  test("cached per voice; failures cache nothing", async () => {
    const { api } = client();
    const first = await api.phrase_audio("error_generico", "voz-a");
    assert.equal(await api.phrase_audio("error_generico", "voz-a"), first);
    assert.notEqual(await api.phrase_audio("error_generico", "voz-b"), first);
    assert.deepEqual(
      relay.requests("/phrase").map((r) => r.body),
      [
        { id: "error_generico", voiceId: "voz-a" },
        { id: "error_generico", voiceId: "voz-b" },
      ],
    );
    relay.script("/phrase", { status: 404, json: {} });
    assert.equal(await api.phrase_audio("otra", "voz-a"), null);
    relay.script("/phrase", { wav: {} });
    assert.ok(await api.phrase_audio("otra", "voz-a"));
    assert.equal(relay.requests("/phrase").length, 4);
  });

  test("prefetch needs a session", async () => {
    await client({}).api.prefetch_phrases("v");
    assert.equal(relay.requests("/phrase").length, 0);
    await client().api.prefetch_phrases("v");
    assert.equal(relay.requests("/phrase").length, 3);
  });
});

describe("sign-in", () => {
  test("answers without a token fail with the relay's text or the status", async () => {
    const cases = [
      [{ status: 200, json: { error: "Cuenta bloqueada" } }, "Cuenta bloqueada"],
      [{ status: 200, json: { token: "t" } }, "Error 200"],
      [{ status: 502, text: "<html>" }, "Error 502"],
    ];
    for (const [answer, message] of cases) {
      relay.script("/auth/google", answer);
      const { api, session } = client({});
      await assert.rejects(api.sign_in_with_google(async () => ({ code: "c", verifier: "v", redirectUri: "r" }), "id"), {
        message,
      });
      assert.equal(session.signed_in(), false);
    }
  });

  test("success stores the session; the grant is posted as is, without auth", async () => {
    const { api, session } = client({});
    const grant = { code: "c", verifier: "v", redirectUri: "http://127.0.0.1:5555/" };
    const user = await api.sign_in_with_google(async (name, args) => {
      assert.deepEqual([name, args], ["google_sign_in", { clientId: "id" }]);
      return grant;
    }, "id");
    assert.equal(user.name, "Ana Prueba");
    assert.equal(session.token(), "token-de-prueba");
    assert.equal(session.current_user().email, "ana@example.com");
    const [request] = relay.requests("/auth/google");
    assert.deepEqual(request.body, grant);
    assert.equal(request.headers.authorization, undefined);
  });

  test("sign_out clears first and tells the relay with the old token only", async () => {
    const { api, session } = client();
    await api.sign_out();
    assert.equal(session.signed_in(), false);
    const [request] = relay.requests("/auth/logout");
    assert.equal(request.headers.authorization, "Bearer tok");
    assert.equal(request.headers["x-app-version"], undefined);
    await api.sign_out();
    assert.equal(relay.requests("/auth/logout").length, 1);
  });
});

test("session survives a storage that throws, and a bad user record", () => {
  const throwing = {
    getItem() {
      throw new Error("x");
    },
    setItem() {
      throw new Error("x");
    },
    removeItem() {
      throw new Error("x");
    },
  };
  const session = create_session(throwing);
  assert.equal(session.token(), null);
  session.store("t", { name: "a" });
  session.clear_session();
  assert.equal(create_session(memory_storage({ usuario: "{roto" })).current_user(), null);
});

test("is_offline and app_platform", () => {
  const cases = [
    [new TypeError("Failed to fetch"), true, true],
    [new TypeError("NetworkError when attempting"), true, true],
    [new TypeError("Load failed"), true, true],
    [new TypeError("x is not a function"), true, false],
    [new Error("fetch failed"), true, false],
    [new Error("otra"), false, true],
  ];
  for (const [error, online, expected] of cases) assert.equal(is_offline(error, online), expected, error.message);
  assert.equal(app_platform("Mozilla/5.0 (Macintosh; Intel Mac OS X)"), "mac");
  assert.equal(app_platform("Mozilla/5.0 (X11; Linux x86_64)"), "windows");
});

test("the fake relay's WAV is a valid PCM header", () => {
  const wav = make_wav({ seconds: 0.1, rate: 8000 });
  assert.equal(wav.toString("ascii", 0, 4), "RIFF");
  assert.equal(wav.readUInt32LE(40), 1600);
  assert.equal(wav.length, 44 + 1600);
});
