// The page-side interface every page imports: commands, events, the page's
// own window, the app's identity, start at login, updates and the process.
import { create_interface } from "./interface.js";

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
} = create_interface(() => globalThis.__VELKO__);
