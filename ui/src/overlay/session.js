// The account session: the bearer token and the signed-in user. This is the
// only module that reads or writes their storage keys, so that moving the
// token elsewhere touches one place.

import { safe_storage } from "./storage.js";

const TOKEN_KEY = "sesion";
const USER_KEY = "usuario";

export function create_session(storage) {
  const store = safe_storage(storage);
  return {
    token() {
      const token = store.get(TOKEN_KEY);
      return token ? token : null;
    },
    signed_in() {
      return Boolean(store.get(TOKEN_KEY));
    },
    store(token, user) {
      store.set(TOKEN_KEY, token);
      store.set(USER_KEY, JSON.stringify(user));
    },
    clear_session() {
      store.remove(TOKEN_KEY);
      store.remove(USER_KEY);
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
}
