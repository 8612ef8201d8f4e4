// Shared by the overlay and the settings page: the connectors client (the
// user's Google Sheets, Docs, Calendar and Tasks and other apps' tools,
// through the relay), the update client and schedule, and the release notes
// of this version.

import { message_of } from "./dom.js";
import { safe_storage } from "./storage.js";

// The maker's web address, named in the release note.
export const MAKER_SITE = "https://velko.app";

export const release_notes = {
  version: "0.9.32",
  date: "noviembre de 2026",
  items: [{ title: "Ahora somos Velko", text: "Sin tilde. Y tenemos casa nueva: " + MAKER_SITE }],
};

export const google_services = [
  {
    key: "sheets",
    name: "Google Sheets",
    pattern: /hojas de cálculo de google|google sheets/i,
    examples: [
      "Revisá qué falta en esta planilla",
      "Sumá la columna de montos",
      "Completá las celdas vacías",
      "Agregá una fila con lo de hoy",
    ],
  },
  {
    key: "calendar",
    name: "Google Calendar",
    pattern: /google calendar|calendario de google/i,
    examples: [
      "¿Qué tengo mañana?",
      "Agendame el parcial el jueves a las 18",
      "¿Tengo algo libre el viernes?",
      "Moveme la reunión de las 10",
    ],
  },
  {
    key: "docs",
    name: "Google Docs",
    pattern: /documentos de google|google docs/i,
    examples: [
      "Resumime este documento",
      "Buscá dónde habla del plazo",
      "Pasá este resumen a un Doc nuevo",
      "Revisá la tabla del final",
    ],
  },
  {
    key: "tasks",
    name: "Google Tasks",
    pattern: /google tasks|tareas de google/i,
    examples: [
      "¿Qué tengo pendiente?",
      "Anotame pagar el monotributo el 20",
      "Agregá comprar tóner",
      "¿Qué vence esta semana?",
    ],
  },
];

export function service_for_title(title) {
  const text = String(title ?? "");
  return google_services.find((service) => service.pattern.test(text))?.key ?? null;
}

const CONNECTIONS_TTL_MS = 60000;
const FINISH_POLL_MS = 2500;
const CONNECT_LIMIT_MS = 300000;
const SNOOZE_MS = 86400000;

const SHEET_ADDRESS = /^https?:\/\/docs\.google\.com\/spreadsheets\//i;
const DOC_ADDRESS = /^https?:\/\/docs\.google\.com\/document\//i;
const BARE_ID = /^[A-Za-z0-9_-]{25,}$/;


// "conectar-<service>-nunca" / "-hasta": the user's answers to the offer.
export function connect_refusals(storage, now) {
  const store = safe_storage(storage);
  return {
    refused(service) {
      if (store.get(`conectar-${service}-nunca`) === "1") return true;
      const until = Number(store.get(`conectar-${service}-hasta`));
      return Number.isFinite(until) && until > now();
    },
    never: (service) => store.set(`conectar-${service}-nunca`, "1"),
    snooze: (service) => store.set(`conectar-${service}-hasta`, String(now() + SNOOZE_MS)),
  };
}

// The fields of an action's argument, trimmed.
const fields = (text) =>
  String(text ?? "")
    .split("|")
    .map((field) => field.trim());

function capture(pattern, field) {
  const found = pattern.exec(field);
  return found ? found[1].trim() : null;
}

// A field "cuenta ..." is the account; elsewhere it counts as empty.
const positional = (field) => (field === undefined || /^cuenta\s/i.test(field) ? "" : field);
const account_of = (list) => {
  let account = "";
  for (const field of list) {
    const found = capture(/^cuenta\s+(.+)$/i, field);
    if (found !== null) account = found;
  }
  return account;
};

// deps: base_url, fetch, auth_headers(), ready() (the session's latest
// read), invoke(name, args), clock {now, sleep(ms)}.
export function create_connectors(deps) {
  let connections_cache = null; // {list, at}
  let catalog_cache = null;

  async function connectors_post(path, body = {}) {
    await deps.ready?.();
    const response = await deps.fetch(deps.base_url + path, {
      method: "POST",
      headers: { ...deps.auth_headers(), "content-type": "application/json" },
      body: JSON.stringify(body ?? {}),
    });
    let answer = {};
    try {
      answer = (await response.json()) ?? {};
    } catch {
      answer = {};
    }
    if (!answer || typeof answer !== "object") answer = {};
    if (!response.ok) throw new Error(typeof answer.error === "string" ? answer.error : `Error ${response.status}`);
    return answer;
  }

  function remember(list) {
    const connections = Array.isArray(list) ? list : [];
    connections_cache = { list: connections, at: deps.clock.now() };
    return connections;
  }

  async function list_connections(force = false) {
    if (!force && connections_cache && deps.clock.now() - connections_cache.at < CONNECTIONS_TTL_MS) {
      return connections_cache.list;
    }
    return remember((await connectors_post("/connectors/list")).connections);
  }

  async function connect_service(service) {
    const started = await connectors_post("/connectors/start", { service });
    // The consent page opens in the browser; only a web address is handed
    // over, since a plain name would start a program.
    let consent = null;
    try {
      consent = new URL(String(started.url ?? ""));
    } catch {
      consent = null;
    }
    if (!consent || consent.protocol !== "https:") throw new Error("no se pudo conectar la cuenta: probá de nuevo");
    await deps.invoke("open_target", { target: consent.href });
    const opened = deps.clock.now();
    while (deps.clock.now() - opened < CONNECT_LIMIT_MS) {
      await deps.clock.sleep(FINISH_POLL_MS);
      let finished = null;
      try {
        finished = await connectors_post("/connectors/finish", { service, pending: started.pending });
      } catch {
        finished = null;
      }
      if (finished?.done === true) {
        if (finished.failed === true) throw new Error("no se pudo conectar la cuenta: probá de nuevo");
        return remember(finished.connections ?? []);
      }
    }
    throw new Error("se terminó el tiempo para conectar la cuenta: probá de nuevo");
  }

  async function remove_connection(id) {
    return remember((await connectors_post("/connectors/remove", { id })).connections);
  }

  async function set_connection_label(id, label) {
    return remember((await connectors_post("/connectors/label", { id, label })).connections);
  }

  async function list_app_catalog() {
    if (catalog_cache) return catalog_cache;
    const items = (await connectors_post("/connectors/catalog")).items;
    const list = Array.isArray(items) ? items : [];
    if (list.length > 0) catalog_cache = list;
    return list;
  }

  async function browser_address() {
    try {
      const address = await deps.invoke("browser_url", {});
      return typeof address === "string" ? address : null;
    } catch {
      return null;
    }
  }

  async function resolve_link(reference, address_pattern, missing) {
    if (address_pattern.test(reference) || BARE_ID.test(reference)) return reference;
    const address = await browser_address();
    if (address && address_pattern.test(address)) return address;
    throw new Error(missing);
  }
  const resolve_sheet_link = (reference) =>
    resolve_link(reference, SHEET_ADDRESS, "no sé qué planilla: pedile el link o que la abra en el navegador");
  const resolve_doc_link = (reference) =>
    resolve_link(reference, DOC_ADDRESS, "no sé qué documento: pedile el link o que lo abra en el navegador");

  async function read_google_sheet(text) {
    const [reference, ...rest] = fields(text);
    let rows = null;
    let columns = null;
    let account = "";
    let focus = "";
    let sheet = "";
    for (const field of rest) {
      const matched =
        [
          [/^filas?\s+(.+)$/i, (v) => (rows = v)],
          [/^columnas?\s+(.+)$/i, (v) => (columns = v)],
          [/^cuenta\s+(.+)$/i, (v) => (account = v)],
          [/^(?:revisar|revis[aá]|qu[eé] revisar)\s*:?\s+(.+)$/i, (v) => (focus = v)],
        ].find(([pattern, take]) => {
          const value = capture(pattern, field);
          if (value === null) return false;
          take(value);
          return true;
        }) !== undefined;
      if (matched || !field) continue;
      if (!sheet) sheet = field;
      else focus = field;
    }
    const link = await resolve_sheet_link(reference);
    const answer = await connectors_post("/connectors/sheets/read", { url: link, sheet, account });
    const formatted = await deps.invoke("sheet_values_text", {
      title: answer.title ?? "",
      sheets: answer.sheets ?? [],
      rows,
      columns,
      focus: focus || null,
      link,
    });
    return `(leída con la cuenta ${answer.email})\n${formatted}`;
  }

  async function write_google_sheet(text, append) {
    const parts = String(text ?? "").split("|");
    const reference = (parts[0] ?? "").trim();
    const range = (parts[1] ?? "").trim();
    let values;
    try {
      values = JSON.parse(parts.slice(2).join("|"));
    } catch {
      throw new Error('los valores van como json, por ejemplo [["Ana", "1500"]]');
    }
    const link = await resolve_sheet_link(reference);
    const answer = await connectors_post("/connectors/sheets/write", { url: link, range, values, append: !!append });
    return (
      `listo: ${append ? "agregué las filas" : "escribí"} (${answer.updatedCells} celdas) con la cuenta ` +
      answer.email
    );
  }

  async function read_google_doc(text) {
    const [reference, ...rest] = fields(text);
    const first = (pattern) => {
      for (const field of rest) {
        const value = capture(pattern, field);
        if (value !== null) return value;
      }
      return null;
    };
    const link = await resolve_doc_link(reference);
    const answer = await connectors_post("/connectors/docs/read", { url: link, account: account_of(rest) });
    const formatted = await deps.invoke("google_doc_text", {
      title: answer.title ?? "",
      paragraphs: answer.paragraphs ?? [],
      tables: answer.tables ?? [],
      search: first(/^(?:buscar|busca)\s*:?\s+(.+)$/i),
      pages: first(/^p[aá]ginas?\s+(.+)$/i),
      section: first(/^secci[oó]n\s+(.+)$/i),
      checkTables: rest.some((field) => /^tablas?$/i.test(field)),
      link,
    });
    return `(leído con la cuenta ${answer.email})\n${formatted}`;
  }

  async function write_google_doc(text, is_new) {
    const raw = String(text ?? "");
    const cut = raw.indexOf("|");
    const head = (cut < 0 ? raw : raw.slice(0, cut)).trim();
    const body = cut < 0 ? "" : raw.slice(cut + 1);
    const request = is_new ? { title: head, text: body } : { url: await resolve_doc_link(head), text: body };
    return String((await connectors_post("/connectors/docs/write", request)).text ?? "");
  }

  const text_of = async (path, body) => String((await connectors_post(path, body)).text ?? "");

  function list_calendar(text) {
    const list = fields(text);
    return text_of("/connectors/calendar/list", {
      from: positional(list[0]),
      to: positional(list[1]),
      account: account_of(list),
    });
  }

  function add_calendar_event(text) {
    const list = fields(text);
    return text_of("/connectors/calendar/add", {
      title: positional(list[0]),
      start: positional(list[1]),
      end: positional(list[2]),
      description: positional(list[3]),
      account: account_of(list),
    });
  }

  const list_tasks = (text) => text_of("/connectors/tasks/list", { account: account_of(fields(text)) });

  function add_task(text) {
    const list = fields(text);
    return text_of("/connectors/tasks/add", {
      title: positional(list[0]),
      due: positional(list[1]),
      notes: positional(list[2]),
      account: account_of(list),
    });
  }

  function list_app_tools(text) {
    const [service, ...rest] = fields(text);
    return text_of("/connectors/app/tools", { service: (service ?? "").toLowerCase(), query: rest.join(" ") });
  }

  async function run_app_tool(text, confirmed) {
    const parts = String(text ?? "").split("|");
    const tool = (parts[0] ?? "").trim();
    let index = 1;
    let account = "";
    while (index < parts.length && /^\s*cuenta\s/i.test(parts[index])) {
      account = parts[index].trim().replace(/^cuenta\s+/i, "").trim();
      index += 1;
    }
    const rest = parts.slice(index).join("|").trim();
    let args = null;
    if (!rest) args = {};
    else {
      try {
        const parsed = JSON.parse(rest);
        if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) args = parsed;
      } catch {
        args = null;
      }
    }
    if (!args) return 'los datos van como json, por ejemplo {"query": "recetas"}';
    for (const key of ["cuenta", "account"]) {
      if (typeof args[key] === "string") {
        if (!account) account = args[key];
        delete args[key];
      }
    }
    return text_of("/connectors/app/run", { tool, arguments: args, account, confirmed: !!confirmed });
  }

  return {
    connectors_post,
    list_connections,
    connect_service,
    remove_connection,
    set_connection_label,
    list_app_catalog,
    read_google_sheet,
    write_google_sheet,
    read_google_doc,
    write_google_doc,
    list_calendar,
    add_calendar_event,
    list_tasks,
    add_task,
    list_app_tools,
    run_app_tool,
  };
}

// ---- Updates ----------------------------------------------------------

const FIRST_CHECK_MS = 30000;
const CHECK_EVERY_MS = 21600000;
const IDLE_STEP_MS = 5000;
const IDLE_NEEDED_MS = 60000;
const ANNOUNCE_WAIT_MS = 2500;
const UPDATE_CARD_DELAY_MS = 3000;
const VERSION_KEY = "ultima-version";

// The background schedule of the overlay.
// deps: updater {check, download, install}, restart(), app_version(),
// storage, clock {set_timeout, sleep(ms)}, is_idle(), announce(text),
// notice(version), warn(...).
export function auto_update(deps) {
  const store = safe_storage(deps.storage);
  let running = false;

  async function version_change() {
    try {
      const running_version = String(await deps.app_version());
      if (!deps.storage) return;
      const seen = store.get(VERSION_KEY);
      store.set(VERSION_KEY, running_version);
      if (seen && seen !== running_version) {
        deps.clock.set_timeout(() => deps.notice(running_version), UPDATE_CARD_DELAY_MS);
      }
    } catch {
      // Without the version there is nothing to compare.
    }
  }

  async function check() {
    if (running) return;
    running = true;
    try {
      const offer = await deps.updater.check();
      if (!offer) return;
      await deps.updater.download();
      let idle_since = 0;
      while (idle_since < IDLE_NEEDED_MS) {
        await deps.clock.sleep(IDLE_STEP_MS);
        idle_since = deps.is_idle() ? idle_since + IDLE_STEP_MS : 0;
      }
      deps.announce(`Me estoy actualizando a la versión ${offer.version}, vuelvo en un ratito.`);
      await deps.clock.sleep(ANNOUNCE_WAIT_MS);
      await deps.updater.install();
      await deps.restart();
    } catch (error) {
      deps.warn?.("no pude buscar actualizaciones", error);
    } finally {
      running = false;
    }
  }

  function every() {
    check();
    deps.clock.set_timeout(every, CHECK_EVERY_MS);
  }

  version_change();
  deps.clock.set_timeout(every, FIRST_CHECK_MS);
  return { check, checking: () => running };
}

// The settings page's manual check; answers "installing", "latest" or "error".
// deps: updater, restart(), warn(...).
export async function check_for_update(deps, status) {
  try {
    status("Buscando…");
    const offer = await deps.updater.check();
    if (!offer) {
      status("Estás en la última versión.");
      return "latest";
    }
    status(`Hay una versión nueva (${offer.version}). Descargándola…`);
    await deps.updater.download();
    status("Instalando… Velko se va a reiniciar solo.");
    await deps.updater.install();
    await deps.restart();
    return "installing";
  } catch (error) {
    deps.warn?.("no pude actualizar", error);
    status("No pude buscar actualizaciones. Revisá tu conexión y probá de nuevo.");
    return "error";
  }
}
