// The conversation history sent with every "/chat" request. It lives as long
// as the page; its last 40 items are kept in local storage so that a reload
// within two hours picks the conversation up again.

const HISTORY_KEY = "conversacion";
const STORED_ITEMS = 40;
const RESTORE_WINDOW_MS = 7200000;

// The answer as the model sees it later: the bodies of complete drawings and
// notes become "…" (they are long and the model does not need them again).
export function history_text(answer) {
  return answer
    .replace(/(\[DRAW:[^\]]*\])[\s\S]*?(\[\/DRAW\])/g, "$1…$2")
    .replace(/(\[NOTE:[^\]]*\])[\s\S]*?(\[\/NOTE\])/g, "$1…$2");
}

// deps: store (safe_storage), now().
export function create_history(deps) {
  const items = [];
  const keep = () => deps.store.set(HISTORY_KEY, JSON.stringify({ at: deps.now(), items: items.slice(-STORED_ITEMS) }));
  return {
    items,
    append(question, answer) {
      items.push({ role: "user", text: question }, { role: "assistant", text: answer });
      keep();
    },
    // A line of the assistant's own outside a turn (what a card showed).
    add_assistant_line(text) {
      items.push({ role: "assistant", text });
      keep();
    },
    restore() {
      let stored;
      try {
        stored = JSON.parse(deps.store.get(HISTORY_KEY) ?? "null");
      } catch {
        return;
      }
      if (!stored || typeof stored.at !== "number" || !Array.isArray(stored.items)) return;
      if (deps.now() - stored.at >= RESTORE_WINDOW_MS) return;
      const valid = stored.items.filter(
        (item) => item && (item.role === "user" || item.role === "assistant") && typeof item.text === "string",
      );
      items.splice(0, items.length, ...valid);
    },
  };
}
