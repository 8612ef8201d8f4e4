// The chat log the person can read: kept in local storage (the last 500
// entries), mirrored to the native file through `chatlog_write`, and merged
// with the file's copy and the relay's copy.

import { drop_offer_phrases } from "./speech_text.js";

export const CHAT_LOG_LIMIT = 500;
export const MERGE_WINDOW_MS = 600000;
const LOG_KEY = "historial-chat";
const SYNCED_KEY = "chat-sincronizado";
const VOICE_KEY = "chat-voz";

export function valid_entry(entry) {
  return (
    entry !== null &&
    typeof entry === "object" &&
    (entry.role === "user" || entry.role === "assistant") &&
    typeof entry.text === "string" &&
    typeof entry.at === "number" &&
    Number.isFinite(entry.at) &&
    (entry.voice === undefined || typeof entry.voice === "boolean")
  );
}

function valid_entries(value) {
  return Array.isArray(value) ? value.filter(valid_entry) : [];
}

// The program's own words to the model that travel as the person's question
// (the tour's demo requests, the results of the actions): the person neither
// said nor typed them, so the log and the chat view leave them out.
const OWN_INSTRUCTION = /^\((?:bienvenida(?: final)?|resultado de tus acciones)\)/u;

export function is_own_instruction(entry) {
  return entry.role === "user" && OWN_INSTRUCTION.test(String(entry.text ?? "").trimStart());
}

export function entry_key(entry) {
  const text = entry.text.replace(/\s+/gu, " ").trim().toLowerCase();
  return entry.role + ":" + text.slice(0, 120);
}

// Adds the incoming entries that no local entry already holds within the
// merge window, sorted by time (a stable sort keeps equal times in order).
export function chatlog_merge(local, incoming) {
  const by_key = new Map();
  for (const entry of local) {
    const key = entry_key(entry);
    if (!by_key.has(key)) by_key.set(key, []);
    by_key.get(key).push(entry.at);
  }
  const added = valid_entries(incoming).filter((entry) => {
    const times = by_key.get(entry_key(entry));
    return !times || !times.some((at) => Math.abs(at - entry.at) < MERGE_WINDOW_MS);
  });
  const union = [...local, ...added].sort((a, b) => a.at - b.at);
  return union.slice(-CHAT_LOG_LIMIT);
}

const LOGGED_TAGS = "APP_RUN|SHEET_WRITE|SHEET_APPEND|DOC_APPEND|DOC_NEW|TYPE|NOTE";
const CONTEXT_NOTE = /\n[ \t]*\((?:contexto de la charla|la persona )/u;
const COMPLETE_BLOCK = /\[([A-Z][A-Z0-9_]*)(?::[^\]]*)?\][\s\S]*?\[\/\1\]/g;
const UNCLOSED_OPENER = new RegExp(`\\[(?:${LOGGED_TAGS})(?=[:\\]])[\\s\\S]*$`);
const STRAY_CLOSER = new RegExp(`^[\\s\\S]*?\\[\\/(?:${LOGGED_TAGS})\\]`);
const STARTS_LIKE_JSON_KEY = /^\{\s*"[^"]*"\s*:/u;

// Index just after the brace closing the object that opens `text`, or -1.
function end_of_leading_object(text) {
  let depth = 0;
  let in_string = false;
  for (let i = 0; i < text.length; i++) {
    const character = text[i];
    if (in_string) {
      if (character === "\\") i++;
      else if (character === '"') in_string = false;
    } else if (character === '"') {
      in_string = true;
    } else if (character === "{") {
      depth++;
    } else if (character === "}") {
      depth--;
      if (depth === 0) return i + 1;
    }
  }
  return -1;
}

// What of a question or an answer the person reads in the log: no context
// notes, no tags or their blocks, no leaked JSON, no closing offers.
export function clean_for_log(text) {
  let result = text;
  const note = result.search(CONTEXT_NOTE);
  if (note >= 0) result = result.slice(0, note);
  result = result.replace(COMPLETE_BLOCK, "");
  result = result.replace(UNCLOSED_OPENER, "");
  result = result.replace(STRAY_CLOSER, "");
  result = result.replace(/\[[^\]]*\]/g, "");
  result = result.replace(/\s+/gu, " ").trim();
  if (result.startsWith("{")) {
    const end = end_of_leading_object(result);
    if (end >= 0) result = result.slice(end).trim();
    else if (STARTS_LIKE_JSON_KEY.test(result)) result = "";
  }
  return drop_offer_phrases(result);
}

// deps: store (safe_storage), invoke, now(), session, plain_post(path, body),
// log(message, error).
export function create_chat_log(deps) {
  function chatlog_load() {
    let parsed;
    try {
      parsed = JSON.parse(deps.store.get(LOG_KEY) ?? "[]");
    } catch {
      return [];
    }
    return valid_entries(parsed).slice(-CHAT_LOG_LIMIT);
  }

  function chatlog_save(entries) {
    const kept = entries.slice(-CHAT_LOG_LIMIT);
    const text = JSON.stringify(kept);
    deps.store.set(LOG_KEY, text);
    Promise.resolve()
      .then(() => deps.invoke("chatlog_write", { text }))
      .catch(() => {});
    return kept;
  }

  function chatlog_append(entries, at = deps.now()) {
    const added = [];
    for (const entry of entries) {
      const text = String(entry.text ?? "").trim();
      if (!text || is_own_instruction(entry)) continue;
      const record = { role: entry.role, text, at };
      if (entry.voice) record.voice = true;
      added.push(record);
    }
    return chatlog_save([...chatlog_load(), ...added]);
  }

  async function run_sync() {
    try {
      let local = chatlog_load();
      let file = [];
      try {
        file = valid_entries(JSON.parse(await deps.invoke("chatlog_read", {})));
      } catch {
        file = [];
      }
      if (file.length > 0) local = chatlog_merge(local, file);
      if (deps.session.signed_in()) {
        const since = Number(deps.store.get(SYNCED_KEY));
        const valid_since = Number.isFinite(since) && deps.store.get(SYNCED_KEY) !== null ? since : 0;
        const response = await deps.plain_post("/chat/history", {
          since: valid_since === 0 ? 0 : valid_since - 60000,
        });
        if (response.ok) {
          const answer = await response.json();
          if (Array.isArray(answer?.entries) && answer.entries.length > 0) {
            local = chatlog_merge(local, answer.entries);
          }
          deps.store.set(SYNCED_KEY, String(deps.now()));
        }
      }
      chatlog_save(local);
    } catch (error) {
      deps.log("no pude recuperar el chat", error);
    }
  }

  let running = null;
  let last_start = null;
  function sync_chat_history() {
    if (!running) {
      last_start = deps.now();
      running = run_sync().finally(() => {
        running = null;
      });
    }
    return running;
  }

  return {
    chatlog_load,
    chatlog_save,
    chatlog_append,
    sync_chat_history,
    last_sync_start: () => last_start,
    voice_answers() {
      return deps.store.get(VOICE_KEY) === "1";
    },
    set_voice_answers(on) {
      deps.store.set(VOICE_KEY, on ? "1" : "0");
    },
  };
}

function local_midnight(ms) {
  const date = new Date(ms);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

export function day_label(at, now) {
  const days = Math.round((local_midnight(now) - local_midnight(at)) / 86400000);
  if (days === 0) return "Hoy";
  if (days === 1) return "Ayer";
  const options = { weekday: "long", day: "numeric", month: "long" };
  if (new Date(at).getFullYear() !== new Date(now).getFullYear()) options.year = "numeric";
  const text = new Intl.DateTimeFormat("es-AR", options).format(new Date(at));
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function time_label(at) {
  return new Intl.DateTimeFormat("es-AR", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(
    new Date(at),
  );
}

export function group_by_day(entries, now) {
  const groups = [];
  let day = null;
  for (const entry of entries) {
    const midnight = local_midnight(entry.at);
    if (midnight !== day) {
      groups.push({ label: day_label(entry.at, now), entries: [] });
      day = midnight;
    }
    groups[groups.length - 1].entries.push(entry);
  }
  return groups;
}
