// Client side of the relay link: request headers, the conversation's fetch
// with the turn's abort signal and the relay's error format, the expired
// session, the spoken phrases and their cache, and Google sign-in.

import { PREFETCHED_PHRASES } from "./phrases.js";

export class RelayError extends Error {
  constructor(message, phrase) {
    super(message);
    this.name = "RelayError";
    this.phrase = phrase;
  }
}

export function app_platform(user_agent) {
  return String(user_agent ?? "").includes("Mac") ? "mac" : "windows";
}

// True when the failure means there is no network rather than a relay fault.
export function is_offline(error, online = true) {
  if (!online) return true;
  if (!error || error.name !== "TypeError") return false;
  return /fetch|network|load failed/i.test(String(error.message ?? ""));
}

// deps: base_url, fetch, session (session.js), platform, turn_signal() (the
// current turn's abort signal or null), on_session_expired().
export function create_relay(deps) {
  let app_version = "";
  const url = (path) => deps.base_url + path;

  function auth_headers() {
    return {
      authorization: "Bearer " + (deps.session.token() ?? ""),
      "x-app-version": app_version,
      "x-app-platform": deps.platform,
    };
  }

  function check_session_expired(response) {
    if (response.status !== 401) return;
    deps.session.clear_session();
    deps.on_session_expired?.();
  }

  async function relay_fetch(path, init = {}) {
    const signal = deps.turn_signal?.() ?? undefined;
    const response = await deps.fetch(url(path), {
      ...init,
      signal,
      headers: { ...(init.headers ?? {}), ...auth_headers() },
    });
    check_session_expired(response);
    if (response.ok) return response;
    const text = await response.text();
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
    if (body && typeof body.error === "string" && typeof body.phrase === "string") {
      throw new RelayError(body.error, body.phrase);
    }
    throw new Error(`${path}: ${response.status} ${text}`);
  }

  // Phrase audio, cached per voice for the life of the page.
  const phrase_cache = new Map();
  async function phrase_audio(id, voice_id) {
    const key = (voice_id ?? "") + ":" + id;
    if (phrase_cache.has(key)) return phrase_cache.get(key);
    try {
      const response = await deps.fetch(url("/phrase"), {
        method: "POST",
        headers: { "content-type": "application/json", ...auth_headers() },
        body: JSON.stringify({ id, voiceId: voice_id ?? null }),
      });
      if (!response.ok) return null;
      const audio_url = deps.create_object_url(await response.blob());
      phrase_cache.set(key, audio_url);
      return audio_url;
    } catch {
      return null;
    }
  }

  async function prefetch_phrases(voice_id) {
    if (!deps.session.signed_in()) return;
    await Promise.all(PREFETCHED_PHRASES.map((id) => phrase_audio(id, voice_id)));
  }

  async function sign_in_with_google(invoke, client_id) {
    const grant = await invoke("google_sign_in", { clientId: client_id });
    const response = await deps.fetch(url("/auth/google"), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(grant),
    });
    let answer = {};
    try {
      answer = (await response.json()) ?? {};
    } catch {
      answer = {};
    }
    if (!response.ok || !answer.token || !answer.user) {
      throw new Error(typeof answer.error === "string" ? answer.error : `Error ${response.status}`);
    }
    deps.session.store(answer.token, answer.user);
    return answer.user;
  }

  async function sign_out() {
    const token = deps.session.token();
    deps.session.clear_session();
    if (!token) return;
    try {
      await deps.fetch(url("/auth/logout"), {
        method: "POST",
        headers: { authorization: "Bearer " + token },
      });
    } catch {
      // The token is gone locally; the relay forgets it on its own.
    }
  }

  // "/ping" warms the connection at push-to-talk press; no headers, no answer.
  function ping() {
    deps.fetch(url("/ping"), { method: "HEAD" }).catch(() => {});
  }

  // A plain request with the auth headers, outside the turn's abort.
  function plain_post(path, body) {
    return deps.fetch(url(path), {
      method: "POST",
      headers: { "content-type": "application/json", ...auth_headers() },
      body: JSON.stringify(body),
    });
  }

  return {
    auth_headers,
    check_session_expired,
    relay_fetch,
    phrase_audio,
    prefetch_phrases,
    sign_in_with_google,
    sign_out,
    ping,
    plain_post,
    set_app_version(version) {
      app_version = String(version ?? "");
    },
  };
}
