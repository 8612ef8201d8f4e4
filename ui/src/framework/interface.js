// The page-side interface built over a host: the object the framework
// injects into every window (`invoke`, `onEvent`, `label`), or the mock's.
// Framework commands travel as "module|command"; anything else is a program
// command. Arguments go as JSON text, so integers stay integers.

export function create_interface(get_host) {
  const host = () => {
    const found = get_host();
    if (!found) throw new Error("la página no corre dentro de la aplicación");
    return found;
  };
  const call = (name, args) => {
    try {
      return host().invoke(name, args);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const framework = (module, command, args) => call(`${module}|${command}`, args ?? {});

  // Local handlers by event name; the core is told once per listen call so
  // unlisten can drop exactly that registration.
  const handlers = new Map();
  let wired = false;
  const wire = () => {
    if (wired) return;
    wired = true;
    host().onEvent((name, payload) => {
      for (const entry of [...(handlers.get(name) ?? [])]) entry.handler({ event: name, id: entry.id, payload });
    });
  };

  async function listen(event, handler) {
    wire();
    const id = await framework("event", "listen", { event });
    const entry = { id, handler };
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(entry);
    return async () => {
      handlers.get(event)?.delete(entry);
      await framework("event", "unlisten", { event, eventId: id });
    };
  }

  async function once(event, handler) {
    const stop = await listen(event, (message) => {
      stop();
      handler(message);
    });
    return stop;
  }

  const with_payload = (args, payload) => (payload === undefined ? args : { ...args, payload });

  const window_call = (command, args) => framework("window", command, args);
  const current_window = {
    get label() {
      return host().label;
    },
    show: () => window_call("show"),
    hide: () => window_call("hide"),
    close: () => window_call("close"),
    set_focus: () => window_call("set_focus"),
    set_position: (x, y) => window_call("set_position", { x, y }),
    start_dragging: () => window_call("start_dragging"),
    inner_position: () => window_call("inner_position"),
    scale_factor: () => window_call("scale_factor"),
    // The pointer on the screen, in physical pixels: {x, y}.
    cursor_position: () => window_call("cursor_position"),
    is_visible: () => window_call("is_visible"),
  };

  return {
    invoke: (name, args) => call(name, args ?? {}),
    listen,
    once,
    emit: (event, payload) => framework("event", "emit", with_payload({ event }, payload)),
    emitTo: (target, event, payload) => framework("event", "emit_to", with_payload({ target, event }, payload)),
    current_window,
    app_version: () => framework("app", "version"),
    app_name: () => framework("app", "name"),
    app_identifier: () => framework("app", "identifier"),
    autostart: {
      enable: () => framework("autostart", "enable"),
      disable: () => framework("autostart", "disable"),
      is_enabled: () => framework("autostart", "is_enabled"),
    },
    updater: {
      // The offer ({version, currentVersion, date, body, rawJson}) or null.
      check: () => framework("updater", "check"),
      download: () => framework("updater", "download"),
      install: () => framework("updater", "install"),
      download_and_install: () => framework("updater", "download_and_install"),
      // Progress of a download: {received, total|null}.
      on_progress: (handler) => listen("updater://download-progress", (message) => handler(message.payload)),
    },
    process: {
      exit: (code = 0) => framework("process", "exit", { code }),
      restart: () => framework("process", "restart"),
    },
  };
}
