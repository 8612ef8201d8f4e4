// The settings page's state: one record the panels and the window share,
// kept while the page lives.

export const MEMORY_LIMIT = 1500;

export function create_state(opened_at) {
  return {
    settings: {},
    voices: null,
    default_voice: null,
    voices_failed: false,
    gender: "",
    recording: null,
    modifiers: [],
    preview: null,
    opened_at,
    closing: false,
    mic_running: false,
    catalog: null,
    connections: [],
    connecting: null,
    integrations_failed: false,
    panel: "cuenta",
    memory_limit: MEMORY_LIMIT,
    query: "",
    editing_label: null,
  };
}
