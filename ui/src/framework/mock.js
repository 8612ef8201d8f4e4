// A stand-in for ./index.js in page tests: the same exports over a host that
// logs every call, answers from scripts and delivers events on request. The
// controls are `mock` (also on globalThis.__velko_mock, for browser tests).
import { create_interface } from "./interface.js";

// `preset`: answers scripted before the page starts (name -> answer).
export function create_mock_host({ label = "overlay", version = "0.9.32", preset = {} } = {}) {
  const calls = [];
  const scripts = new Map(Object.entries(preset ?? {}));
  const listeners = new Map(); // id -> event
  const event_handlers = new Set();
  let next_id = 1;

  const deliver = (event, payload) => {
    const listened = [...listeners.values()].includes(event);
    if (!listened) return false;
    for (const handler of event_handlers) handler(event, payload === undefined ? null : payload);
    return true;
  };

  const built_in = {
    "event|listen": ({ event }) => {
      const id = next_id++;
      listeners.set(id, event);
      return id;
    },
    "event|unlisten": ({ eventId }) => {
      listeners.delete(eventId);
      return null;
    },
    "event|emit": ({ event, payload }) => {
      deliver(event, payload);
      return null;
    },
    "event|emit_to": ({ target, event, payload }) => {
      if (target === label) deliver(event, payload);
      return null;
    },
    "app|version": () => version,
    "app|name": () => "Tarvin",
    "app|identifier": () => "com.tarvin.app",
  };

  const host = {
    label,
    invoke(name, args) {
      // A copy through JSON, as the real bridge sends it.
      const sent = JSON.parse(JSON.stringify(args ?? {}));
      calls.push({ name, args: sent });
      return new Promise((resolve, reject) => {
        queueMicrotask(() => {
          try {
            const script = scripts.has(name) ? scripts.get(name) : built_in[name];
            const answer = typeof script === "function" ? script(sent) : script;
            if (answer && typeof answer === "object" && "reject" in answer && Object.keys(answer).length === 1) {
              reject(answer.reject);
            } else {
              Promise.resolve(answer ?? null).then(resolve, reject);
            }
          } catch (error) {
            reject(error instanceof Error ? error.message : error);
          }
        });
      });
    },
    onEvent(handler) {
      event_handlers.add(handler);
      return () => event_handlers.delete(handler);
    },
  };

  const controls = {
    host,
    calls,
    names: () => calls.map((c) => c.name),
    // `answer` is a value, a function of the arguments, or {reject: text}.
    script(name, answer) {
      scripts.set(name, answer);
      return controls;
    },
    // Delivers an event as the core would; false when no one listens to it.
    deliver,
    listening: () => [...listeners.values()],
    reset() {
      calls.length = 0;
      scripts.clear();
    },
  };
  return controls;
}

// A page test may leave answers for the page's first calls in
// globalThis.__velko_mock_preset before the page's script runs.
export const mock = create_mock_host({ preset: globalThis.__velko_mock_preset });
globalThis.__velko_mock = mock;

export const {
  invoke,
  listen,
  once,
  emit,
  emitTo,
  current_window,
  app_version,
  app_name,
  app_identifier,
  autostart,
  updater,
  process,
} = create_interface(() => mock.host);
