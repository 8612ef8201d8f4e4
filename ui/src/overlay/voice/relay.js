// Client side of the relay link: request headers, the conversation's fetch
// with the turn's abort signal and the relay's error format, the expired
// session, the spoken phrases and their cache, and Google sign-in.

import { app_platform, create_account } from "../../shared/session.js";
import { PREFETCHED_PHRASES } from "./phrases.js";

export { app_platform };

export class RelayError extends Error {
  constructor(message, phrase) {
    super(message);
    this.name = "RelayError";
    this.phrase = phrase;
  }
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
  const account = create_account(deps);
  const { auth_headers, url } = account;

  function check_session_expired(response) {
    if (response.status !== 401) return;
    deps.session.clear_session();
    deps.on_session_expired?.();
  }

  async function relay_fetch(path, init = {}) {
    const signal = deps.turn_signal?.() ?? undefined;
    await deps.session.ready?.();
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

  // "/ping" warms the connection at push-to-talk press; no headers, no answer.
  function ping() {
    deps.fetch(url("/ping"), { method: "HEAD" }).catch(() => {});
  }

  return {
    auth_headers,
    check_session_expired,
    relay_fetch,
    phrase_audio,
    prefetch_phrases,
    sign_in_with_google: account.sign_in_with_google,
    sign_out: account.sign_out,
    ping,
    plain_post: account.plain_post,
    set_app_version: account.set_app_version,
  };
}
