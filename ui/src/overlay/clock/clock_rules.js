// The local clock's rules, without the page: the Spanish grammar of timer,
// alarm and stopwatch requests, the realtime tool's arguments, the next
// occurrence of an alarm time, the store kept under `reloj` and every reply
// and text of the clock.

const CLOCK_KEY = "reloj";
export const TIMER_LIMIT_MS = 86400000;

export function normalize_clock_text(text) {
  return strip_marks(String(text).toLowerCase())
    .replace(/[¿?¡!.,;]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

function strip_marks(text) {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
}

const UNITS = {
  cero: 0,
  un: 1,
  uno: 1,
  una: 1,
  dos: 2,
  tres: 3,
  cuatro: 4,
  cinco: 5,
  seis: 6,
  siete: 7,
  ocho: 8,
  nueve: 9,
  diez: 10,
  once: 11,
  doce: 12,
  trece: 13,
  catorce: 14,
  quince: 15,
  dieciseis: 16,
  diecisiete: 17,
  dieciocho: 18,
  diecinueve: 19,
  veinte: 20,
  veintiun: 21,
  veintiuno: 21,
  veintiuna: 21,
  veintidos: 22,
  veintitres: 23,
  veinticuatro: 24,
  veinticinco: 25,
  veintiseis: 26,
  veintisiete: 27,
  veintiocho: 28,
  veintinueve: 29,
};
const TENS = { treinta: 30, cuarenta: 40, cincuenta: 50, sesenta: 60, setenta: 70, ochenta: 80, noventa: 90 };

// Number words to digits, on normalized words.
export function number_words(text) {
  const words = text.split(" ");
  const out = [];
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    const next = words[i + 1];
    if (word in TENS) {
      const unit = UNITS[words[i + 2]];
      if (next === "y" && unit >= 1 && unit <= 9) {
        out.push(String(TENS[word] + unit));
        i += 2;
      } else {
        out.push(String(TENS[word]));
      }
    } else if (word in UNITS) {
      const kept = (word === "una" && next === "alarma") || (word === "un" && (next === "cuarto" || next === "rato"));
      out.push(kept ? word : String(UNITS[word]));
    } else {
      out.push(word);
    }
  }
  return out.join(" ");
}

const UNIT_MS = (unit) => (unit.startsWith("h") ? 3600000 : unit.startsWith("m") ? 60000 : 1000);
const DURATION =
  /(\d+(?:[.,]\d+)?)\s*(horas|hora|hs|h|minutos|minuto|mins|min|segundos|segundo|segs|seg)\b( y medi[ao]\b| y cuarto\b)?/g;

export function parse_duration(text) {
  // A point or comma between digits is a decimal separator and stays.
  const normalized = strip_marks(String(text).toLowerCase())
    .replace(/[.,](?!\d)|(?<!\d)[.,]/g, " ")
    .replace(/[¿?¡!;]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  const words = number_words(normalized);
  let total = 0;
  let found = false;
  if (/\bmedia hora\b/.test(words)) {
    total += 1800000;
    found = true;
  }
  if (/\bcuarto de hora\b/.test(words)) {
    total += 900000;
    found = true;
  }
  for (const m of words.matchAll(DURATION)) {
    const unit = UNIT_MS(m[2]);
    total += Number(m[1].replace(",", ".")) * unit;
    if (m[3]?.includes("medi")) total += unit / 2;
    else if (m[3]) total += unit / 4;
    found = true;
  }
  return found && total > 0 ? Math.round(total) : null;
}

const TIME_OF_DAY =
  /\b(?:a la|a las|para la|para las|la|las) (\d{1,2})(?:(?::|h)(\d{2})\b| y (media|cuarto)\b| (menos cuarto)\b| (\d{2})\b)?/;

export function parse_time_of_day(text) {
  const words = number_words(normalize_clock_text(text));
  const m = TIME_OF_DAY.exec(words);
  if (!m) return null;
  let hour = Number(m[1]);
  let minute = 0;
  if (m[2] !== undefined) minute = Number(m[2]);
  else if (m[3] === "media") minute = 30;
  else if (m[3] === "cuarto") minute = 15;
  else if (m[4] !== undefined) {
    minute = 45;
    hour -= 1;
  } else if (m[5] !== undefined) minute = Number(m[5]);
  if (hour < 0 || hour > 24 || minute > 59) return null;
  if (hour === 24) hour = 0;
  let period = null;
  if (/\bde la (?:manana|madrugada)\b|\bam\b/.test(words)) period = "am";
  else if (/\bde la (?:tarde|noche)\b|\bpm\b/.test(words)) period = "pm";
  return { hour, minute, period };
}

const STOP_WORDS = new Set(
  "cancela cancelar cancelame apaga apagar apagame borra borrar saca sacame elimina detene detener pausa frena termina parar".split(
    " ",
  ),
);
const SETTING_WORDS = new Set(["pone", "poner", "ponme", "arma", "armar", "programa"]);
const STATUS = /\b(?:cuanto falta|cuanto queda|cuanto lleva|que hora|como va|como viene)\b/;

export function parse_clock_intent(text) {
  const normalized = normalize_clock_text(text);
  const words = new Set(normalized.split(" "));
  const has_timer = words.has("temporizador") || words.has("timer") || /\bcuenta regresiva\b/.test(normalized);
  const has_stopwatch = words.has("cronometro");
  const has_alarm =
    words.has("alarma") ||
    words.has("despertador") ||
    /\b(?:despertame|avisame|recordame)\b.*\ba las?\b/.test(normalized);
  if (!has_timer && !has_stopwatch && !has_alarm) return null;
  const kind = has_alarm ? "alarm" : has_stopwatch && !has_timer ? "stopwatch" : "timer";
  if (STATUS.test(normalized)) return { type: "status" };
  const duration = parse_duration(text);
  const time = kind === "alarm" ? parse_time_of_day(text) : null;
  const stops = [...words].some((word) => STOP_WORDS.has(word)) || (words.has("para") && !duration && !time);
  const sets = [...words].some((word) => SETTING_WORDS.has(word));
  if (stops && !sets) return { type: "cancel", kind: words.has("todos") || words.has("todas") ? "all" : kind };
  if (kind === "alarm") {
    if (time) return { type: "alarm", ...time };
    return duration ? { type: "timer", ms: duration } : null;
  }
  if (kind === "stopwatch") return duration ? { type: "timer", ms: duration } : { type: "stopwatch" };
  return duration ? { type: "timer", ms: duration } : null;
}

const TOOL_KINDS = { temporizador: "timer", alarma: "alarm", cronometro: "stopwatch" };

// The realtime model's `reloj` tool: accion, segundos, hora, minutos, tipo.
export function clock_intent_from_tool(args) {
  const a = args && typeof args === "object" ? args : {};
  const is_int = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
  switch (a.accion) {
    case "temporizador":
      if (typeof a.segundos === "number" && Number.isFinite(a.segundos) && a.segundos > 0) {
        return { type: "timer", ms: Math.round(a.segundos * 1000) };
      }
      return null;
    case "alarma": {
      const minute = a.minutos === undefined ? 0 : a.minutos;
      if (is_int(a.hora, 0, 23) && is_int(minute, 0, 59)) {
        return { type: "alarm", hour: a.hora, minute, period: null };
      }
      return null;
    }
    case "cronometro":
      return { type: "stopwatch" };
    case "consultar":
      return { type: "status" };
    case "cancelar":
      return { type: "cancel", kind: TOOL_KINDS[a.tipo ?? "todos"] ?? "all" };
    default:
      return null;
  }
}

export function next_occurrence(now, hour, minute, period) {
  let hours;
  if (period === "am") hours = [hour % 12];
  else if (period === "pm") hours = [(hour % 12) + 12];
  else if (hour >= 13 || hour === 0) hours = [hour];
  else hours = [hour % 12, (hour % 12) + 12];
  let best = null;
  for (const h of hours) {
    for (const days of [0, 1]) {
      const date = new Date(now);
      date.setDate(date.getDate() + days);
      date.setHours(h, minute, 0, 0);
      const at = date.getTime();
      if (at > now && (best === null || at < best)) best = at;
    }
  }
  return best;
}

function valid_item(item) {
  if (!item || typeof item !== "object" || typeof item.id !== "string") return false;
  if (item.kind === "stopwatch") return Number.isFinite(item.startedAt);
  if (item.kind === "timer" || item.kind === "alarm") return Number.isFinite(item.endsAt);
  return false;
}

// Items running and ringing, kept under `reloj`. store: safe_storage.
export class ClockStore {
  constructor(store) {
    this.store = store;
    this.counter = 0;
    this.items = [];
    this.ringing = [];
    let saved = null;
    try {
      saved = JSON.parse(store.get(CLOCK_KEY) ?? "null");
    } catch {
      saved = null;
    }
    if (saved && typeof saved === "object") {
      this.items = Array.isArray(saved.items) ? saved.items.filter(valid_item) : [];
      this.ringing = Array.isArray(saved.ringing) ? saved.ringing.filter(valid_item) : [];
    }
  }

  #id(now) {
    return now.toString(36) + (this.counter++).toString(36);
  }

  #save() {
    this.store.set(CLOCK_KEY, JSON.stringify({ items: this.items, ringing: this.ringing }));
  }

  #add(item) {
    this.items.push(item);
    this.#save();
    return item;
  }

  addTimer(ms, now) {
    return this.#add({ id: this.#id(now), kind: "timer", endsAt: now + ms, totalMs: ms });
  }

  addAlarm(hour, minute, period, now) {
    const endsAt = next_occurrence(now, hour, minute, period);
    return this.#add({ id: this.#id(now), kind: "alarm", endsAt, hour, minute });
  }

  addStopwatch(now) {
    return this.#add({ id: this.#id(now), kind: "stopwatch", startedAt: now });
  }

  tick(now) {
    const due = this.items.filter((item) => item.kind !== "stopwatch" && item.endsAt <= now);
    if (due.length === 0) return [];
    this.items = this.items.filter((item) => !due.includes(item));
    this.ringing.push(...due);
    this.#save();
    return due;
  }

  stop(id) {
    this.items = this.items.filter((item) => item.id !== id);
    this.ringing = this.ringing.filter((item) => item.id !== id);
    this.#save();
  }

  snooze(id, ms, now) {
    if (!this.ringing.some((item) => item.id === id)) return null;
    this.ringing = this.ringing.filter((item) => item.id !== id);
    return this.addTimer(ms, now);
  }

  cancel(kind) {
    const matches = (item) => kind === "all" || item.kind === kind;
    const removed = [...this.items.filter(matches), ...this.ringing.filter(matches)];
    this.items = this.items.filter((item) => !matches(item));
    this.ringing = this.ringing.filter((item) => !matches(item));
    this.#save();
    return removed;
  }

  nextToShow(now) {
    let next = null;
    for (const item of this.items) {
      if (item.kind === "stopwatch") continue;
      if (next === null || item.endsAt < next.endsAt) next = item;
    }
    if (next) return { item: next, ms: next.endsAt - now };
    const watch = this.items.find((item) => item.kind === "stopwatch");
    return watch ? { item: watch, ms: now - watch.startedAt } : null;
  }
}

const two = (n) => String(n).padStart(2, "0");

export function spoken_duration(ms) {
  const s = Math.max(1, Math.round(ms / 1000));
  const units = [
    [Math.floor(s / 3600), "hora", "horas"],
    [Math.floor((s % 3600) / 60), "minuto", "minutos"],
    [s % 60, "segundo", "segundos"],
  ];
  const parts = units.filter(([n]) => n > 0).map(([n, one, many]) => `${n} ${n === 1 ? one : many}`);
  if (parts.length === 1) return parts[0];
  return parts.slice(0, -1).join(", ") + " y " + parts[parts.length - 1];
}

export function format_clock(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  const hours = Math.floor(s / 3600);
  const rest = `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

export function format_time(hour, minute) {
  return `${hour}:${two(minute)}`;
}

export function ring_text(item) {
  if (item.kind === "timer") {
    const d = spoken_duration(item.totalMs);
    return /^1 \S+$/.test(d) ? `¡Se cumplió ${d}!` : `¡Se cumplieron ${d}!`;
  }
  if (item.kind === "alarm") return `¡Son las ${format_time(item.hour, item.minute)}!`;
  return "";
}

const KIND_WORDS = { timer: "temporizador", alarm: "alarma", stopwatch: "cronómetro", all: "reloj" };

export function apply_clock_intent(store, intent, now) {
  switch (intent.type) {
    case "timer":
      if (intent.ms > TIMER_LIMIT_MS) return "Un temporizador puede durar hasta 24 horas. Probá con menos tiempo.";
      store.addTimer(intent.ms, now);
      return `Listo, temporizador de ${spoken_duration(intent.ms)} en marcha.`;
    case "alarm": {
      const item = store.addAlarm(intent.hour, intent.minute, intent.period ?? null, now);
      const at = new Date(item.endsAt);
      return `Listo, te aviso a las ${format_time(at.getHours(), at.getMinutes())}.`;
    }
    case "stopwatch":
      store.addStopwatch(now);
      return "Listo, cronómetro en marcha.";
    case "cancel": {
      const removed = store.cancel(intent.kind);
      if (removed.length === 0) return "No tenías nada en marcha.";
      if (removed.length === 1 && removed[0].kind === "stopwatch") {
        return `Listo, paré el cronómetro: llevaba ${spoken_duration(now - removed[0].startedAt)}.`;
      }
      if (removed.length === 1) return `Listo, cancelé el ${KIND_WORDS[intent.kind]}.`;
      return `Listo, cancelé ${removed.length} relojes.`;
    }
    case "status": {
      const next = store.nextToShow(now);
      if (!next) return "No tenés nada en marcha.";
      if (next.item.kind === "stopwatch") return `El cronómetro lleva ${spoken_duration(next.ms)}.`;
      if (next.item.kind === "alarm") return `Falta ${spoken_duration(next.ms)} para la alarma.`;
      return `Faltan ${spoken_duration(next.ms)}.`;
    }
    default:
      return "";
  }
}

// The pill's text for what shows next.
export function pill_text(next) {
  if (next.item.kind === "alarm") return "⏰ " + format_time(next.item.hour, next.item.minute);
  if (next.item.kind === "stopwatch") return "▶ " + format_clock(next.ms);
  return "⏱ " + format_clock(next.ms);
}
