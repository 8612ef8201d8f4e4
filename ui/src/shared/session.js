// The account session every page shares: the bearer token, the signed-in
// user, the relay's request headers and Google sign-in. This is the only
// module that reads or writes the token, wherever it is kept.
//
// With a token store (the core's `get_session_token` / `set_session_token`,
// which keep it in the system's secret store) the token lives in memory,
// loaded at start and again whenever the core says it changed; requests wait
// for the latest read. Without one (a core that has no such commands, and
// the module tests) it stays under "sesion" in local storage.

import { safe_storage } from "./storage.js";

const TOKEN_KEY = "sesion";
const USER_KEY = "usuario";

// tokens: {get() -> Promise<token|null>, set(token|null) -> Promise} or null.
export function create_session(storage, tokens = null) {
  const store = safe_storage(storage);
  let use_store = !tokens;
  let memory = null;
  let reading = Promise.resolve();

  async function read() {
    try {
      const kept = await tokens.get();
      memory = typeof kept === "string" && kept ? kept : null;
    } catch {
      // No secret store in this core: the token stays in local storage.
      use_store = true;
      return;
    }
    // A token an older version left in local storage moves over once.
    const old = store.get(TOKEN_KEY);
    if (old) {
      if (!memory) {
        try {
          await tokens.set(old);
          memory = old;
        } catch {
          return;
        }
      }
      store.remove(TOKEN_KEY);
    }
  }

  const session = {
    // Reads the token again (at start and on "session-changed"); requests
    // made meanwhile wait for it through ready().
    reload() {
      if (use_store) return Promise.resolve();
      reading = reading.then(read);
      return reading;
    },
    ready: () => reading,
    token() {
      const token = use_store ? store.get(TOKEN_KEY) : memory;
      return token ? token : null;
    },
    signed_in() {
      return Boolean(session.token());
    },
    store(token, user) {
      store.set(USER_KEY, JSON.stringify(user));
      if (use_store) {
        store.set(TOKEN_KEY, token);
        return Promise.resolve();
      }
      memory = token;
      return Promise.resolve(tokens.set(token)).catch(() => {});
    },
    clear_session() {
      store.remove(USER_KEY);
      if (use_store) {
        store.remove(TOKEN_KEY);
        return Promise.resolve();
      }
      memory = null;
      return Promise.resolve(tokens.set(null)).catch(() => {});
    },
    current_user() {
      const text = store.get(USER_KEY);
      if (!text) return null;
      try {
        const user = JSON.parse(text);
        return user && typeof user === "object" ? user : null;
      } catch {
        return null;
      }
    },
  };
  if (tokens) session.reload();
  return session;
}

// The token store over the core's commands.
export function core_tokens(invoke) {
  return {
    get: () => invoke("get_session_token", {}),
    set: (token) => invoke("set_session_token", { token: token ?? null }),
  };
}

export function app_platform(user_agent) {
  return String(user_agent ?? "").includes("Mac") ? "mac" : "windows";
}

// Headers, sign-in and sign-out against the relay.
// deps: base_url, fetch, session, platform.
export function create_account(deps) {
  let app_version = "";
  const url = (path) => deps.base_url + path;

  function auth_headers() {
    return {
      authorization: "Bearer " + (deps.session.token() ?? ""),
      "x-app-version": app_version,
      "x-app-platform": deps.platform,
    };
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
    await deps.session.store(answer.token, answer.user);
    return answer.user;
  }

  async function sign_out() {
    const token = deps.session.token();
    await deps.session.clear_session();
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

  // A plain request with the auth headers, outside any turn's abort.
  async function plain_post(path, body) {
    await deps.session.ready?.();
    return deps.fetch(url(path), {
      method: "POST",
      headers: { "content-type": "application/json", ...auth_headers() },
      body: JSON.stringify(body ?? {}),
    });
  }

  // A JSON request whose failure (no answer, not 2xx) counts as no answer.
  async function post_json(path, body) {
    try {
      const response = await plain_post(path, body);
      if (!response.ok) return null;
      return (await response.json()) ?? {};
    } catch {
      return null;
    }
  }

  return {
    auth_headers,
    sign_in_with_google,
    sign_out,
    plain_post,
    post_json,
    url,
    set_app_version(version) {
      app_version = String(version ?? "");
    },
  };
}
