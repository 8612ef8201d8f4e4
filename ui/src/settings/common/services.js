// What the settings page talks to: the core through the bridge, the shared
// local storage, and the relay (session, account, connectors) over the
// page's fetch and clock.

import { create_connectors } from "../../shared/changelog.js";
import { app_platform, core_tokens, create_account, create_session } from "../../shared/session.js";
import { safe_storage, window_storage } from "../../shared/storage.js";

// deps: bridge, window, relay_base_url and, for tests, fetch.
export function create_services(deps, { now, sleep }) {
  const { bridge, window } = deps;
  const invoke = (name, args = {}) => bridge.invoke(name, args);
  const storage = window_storage(window);
  const fetch = deps.fetch ?? ((url, init) => window.fetch(url, init));
  const session = create_session(storage, core_tokens(invoke));
  const account = create_account({
    base_url: deps.relay_base_url,
    fetch,
    session,
    platform: app_platform(window.navigator.userAgent),
  });
  const connectors = create_connectors({
    base_url: deps.relay_base_url,
    fetch,
    auth_headers: account.auth_headers,
    ready: session.ready,
    invoke,
    clock: { now, sleep },
  });
  return { invoke, local_storage: safe_storage(storage), session, account, connectors };
}
