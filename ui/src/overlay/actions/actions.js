// Action tags: the model acts on the person's computer by writing tags into
// its answer. This module reads them (at most six per answer), runs them one
// after another through the core's commands or the Google connectors, and
// answers the Spanish result lines the conversation loop sends back to the
// model. It also turns capture coordinates into screen positions.

const BLOCK_KINDS = ["SHEET_WRITE", "SHEET_APPEND", "DOC_APPEND", "DOC_NEW", "APP_RUN"];
const SIMPLE_KINDS = [
  "SYS",
  "STEAM",
  "FIND",
  "READ",
  "CHECK",
  "SHEET",
  "DOC",
  "CAL",
  "CAL_ADD",
  "TASKS",
  "TASK_ADD",
  "APP_TOOLS",
  "APP_RUN",
  "FILE",
  "STEP",
  "LIST",
  "MKDIR",
  "MOVE",
  "COPY",
  "OPEN",
  "CLICK",
  "DCLICK",
  "RCLICK",
  "SCROLL",
  "DRAG",
  "KEY",
  "ASK",
];
export const ACTION_LIMIT = 6;
const SCREEN_KINDS = new Set(["STEP", "OPEN", "CLICK", "DCLICK", "RCLICK", "SCROLL", "DRAG", "KEY", "TYPE"]);
const OPEN_SETTLE_MS = 1500;
const SCREEN_SETTLE_MS = 350;
const STEP_WAIT_CALL_MS = 4000;
const STEP_WAIT_LIMIT_MS = 120000;
const NO_ACCOUNT = "no hay ninguna cuenta";
const SAVE_QUESTION = "¿Guardo los cambios del archivo? Lo que se pisó no se puede recuperar después.";

// One pass over the answer: at each position the block form, then the
// simple tag, then the TYPE block. Names are matched exactly: after a simple
// name only ":" or "]" may follow.
const names = (list) => list.join("|");
const GRAMMAR = new RegExp(
  `\\[(${names(BLOCK_KINDS)}):([^\\]]*)\\]([\\s\\S]*?)\\[\\/(?:${names(BLOCK_KINDS)})\\]` +
    `|\\[(${names(SIMPLE_KINDS)})(?::([^\\]]*))?\\]` +
    `|\\[TYPE\\]([\\s\\S]*?)\\[\\/TYPE\\]`,
  "g",
);

function sheet_rows(body) {
  return body
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0)
    .map((line) => line.split("|").map((cell) => cell.trim()));
}

export function parse_actions(answer) {
  const actions = [];
  for (const match of String(answer).matchAll(GRAMMAR)) {
    if (actions.length === ACTION_LIMIT) break;
    if (match[1] !== undefined) {
      const kind = match[1];
      const payload = kind.startsWith("SHEET_") ? JSON.stringify(sheet_rows(match[3])) : match[3].trim();
      actions.push({ kind, arg: match[2].trim() + "|" + payload });
    } else if (match[4] !== undefined) {
      actions.push({ kind: match[4], arg: (match[5] ?? "").trim() });
    } else {
      actions.push({ kind: "TYPE", arg: match[6] });
    }
  }
  return actions;
}

export function is_screen_action(action) {
  return SCREEN_KINDS.has(action.kind);
}

// A number of a coordinate text; a missing or blank part is not a number.
function coordinate(text) {
  return text === undefined || text.trim() === "" ? NaN : Number(text);
}

const SCREEN_PART = /^screen(\d+)$/;

export function parse_screen_point(text, screens) {
  const parts = String(text)
    .split(":")
    .map((part) => part.trim());
  const [xs, ys] = parts[0].split(",");
  const x = coordinate(xs);
  const y = coordinate(ys);
  if (!Number.isFinite(x) || !Number.isFinite(y)) {
    throw new Error(`coordenadas inválidas "${text}"`);
  }
  const chosen = parts.map((part) => SCREEN_PART.exec(part)).find((found) => found);
  const screen = chosen
    ? screens[Number(chosen[1]) - 1]
    : (screens.find((capture) => capture.is_cursor_screen) ?? screens[0]);
  if (!screen) throw new Error("no tengo una captura de esa pantalla");
  const overlay = {
    x: screen.offset_x + x * screen.image_to_overlay,
    y: screen.offset_y + y * screen.image_to_overlay,
  };
  return {
    screen,
    overlay,
    physical: physical_point(overlay, screen),
    down: !parts.includes("arriba"),
  };
}

export function physical_point(overlay, screen) {
  return {
    x: Math.round(screen.monitor_x + overlay.x * screen.scale),
    y: Math.round(screen.monitor_y + overlay.y * screen.scale),
  };
}

// The centre of the control under the point, when it is a button-sized one;
// otherwise (no control, a failing probe, a tall or tiny one) the point itself.
export async function snap_to_control(invoke, overlay, screen) {
  const physical = physical_point(overlay, screen);
  const kept = { overlay, physical };
  let control;
  try {
    control = await invoke("control_at", { x: physical.x, y: physical.y });
  } catch {
    return kept;
  }
  if (!Array.isArray(control) || control.length < 4) return kept;
  const [cx, cy, width, height] = control;
  const scale = screen.scale;
  if (height > 160 * scale || width < 6 || height < 6) return kept;
  const aim_x = width <= 420 * scale ? cx + width / 2 : Math.min(Math.max(physical.x, cx + 12), cx + width - 12);
  const aim_y = cy + height / 2;
  return {
    physical: { x: Math.round(aim_x), y: Math.round(aim_y) },
    overlay: { x: (aim_x - screen.monitor_x) / scale, y: (aim_y - screen.monitor_y) / scale },
  };
}

const SAVE_SHORTCUTS = new Set(["ctrl+s", "ctrl+s+shift", "f12", "f12+shift", "cmd+s", "cmd+s+shift"]);

export function is_save_shortcut(combo) {
  const parts = String(combo).toLowerCase().replace(/\s+/g, "").split("+").sort();
  return SAVE_SHORTCUTS.has(parts.join("+"));
}

export function parse_file_action(arg) {
  const parts = String(arg).split("|");
  const task = parts[0].trim();
  const paths = (parts[1] ?? "")
    .split(";")
    .map((path) => path.trim())
    .filter((path) => path.length > 0);
  const rest = parts.slice(2).join("|").trim();
  let options = {};
  if (rest) {
    try {
      options = JSON.parse(rest);
    } catch {
      options = {};
    }
  }
  return { task, paths, options };
}

const READ_FIELDS = [
  ["rows", /^filas?\s+([\s\S]*)$/iu],
  ["columns", /^columnas?\s+([\s\S]*)$/iu],
  ["search", /^(?:buscar|busca|búsqueda)\s*:?\s+([\s\S]*)$/iu],
  ["pages", /^(?:p[áa]ginas?|diapositivas?|slides?|p[áa]gs?\.?)\s*:?\s+([\s\S]*)$/iu],
  ["section", /^(?:secci[óo]n|cap[íi]tulo|apartado)\s*:?\s+([\s\S]*)$/iu],
];

function unquote(text) {
  return text
    .trim()
    .replace(/^["“]/u, "")
    .replace(/["”]$/u, "");
}

export function parse_read_action(arg) {
  const parts = String(arg)
    .split("|")
    .map((part) => part.trim());
  const read = { path: parts[0], sheet: null, rows: null, columns: null, search: null, pages: null, section: null };
  for (const part of parts.slice(1)) {
    const field = READ_FIELDS.find(([, pattern]) => pattern.test(part));
    if (field) read[field[0]] = unquote(field[1].exec(part)[1]);
    else if (read.sheet === null && part !== "") read.sheet = part;
  }
  return read;
}

const WRITING_VERBS = new Set(
  (
    "SEND CREATE ADD UPDATE DELETE REMOVE POST REPLY MOVE INSERT UPLOAD ARCHIVE PATCH EDIT MODIFY SET INVITE " +
    "SHARE TRASH CANCEL MARK APPEND REPLACE DRAFT FORWARD SCHEDULE ASSIGN CLOSE COMPLETE COPY RENAME PUBLISH " +
    "WRITE BATCH ACCEPT DECLINE STAR LABEL COMMENT REACT PIN"
  ).split(" "),
);
const READING_VERBS = new Set(
  "GET LIST FETCH SEARCH FIND READ QUERY RETRIEVE LOOKUP DESCRIBE COUNT VIEW".split(" "),
);

// Whether running an app tool needs the person's yes. Only a tool that
// plainly reads (a reading verb and no writing verb among its words) runs
// unasked; anything else, an unknown verb included, asks.
export function is_mutating_tool(tool) {
  const words = String(tool).toUpperCase().split("_");
  const reads = words.some((word) => READING_VERBS.has(word));
  const writes = words.some((word) => WRITING_VERBS.has(word));
  return writes || !reads;
}

// A failure as the model reads it: a command's text as the command gave it,
// an exception as its type and message (the page's own errors as "Error").
export function error_text(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) {
    const name = error.name === "RelayError" ? "Error" : error.name || "Error";
    return `${name}: ${error.message}`;
  }
  return String(error);
}

const GOOGLE_SERVICES = {
  sheets: "Google Sheets",
  docs: "Google Docs",
  calendar: "Google Calendar",
  tasks: "Google Tasks",
};

// Each Google kind: its service and the connector call that runs it.
const GOOGLE_KINDS = {
  SHEET: ["sheets", (c, arg) => c.read_google_sheet(arg)],
  SHEET_WRITE: ["sheets", (c, arg) => c.write_google_sheet(arg, false)],
  SHEET_APPEND: ["sheets", (c, arg) => c.write_google_sheet(arg, true)],
  DOC: ["docs", (c, arg) => c.read_google_doc(arg)],
  DOC_APPEND: ["docs", (c, arg) => c.write_google_doc(arg, false)],
  DOC_NEW: ["docs", (c, arg) => c.write_google_doc(arg, true)],
  CAL: ["calendar", (c, arg) => c.list_calendar(arg)],
  CAL_ADD: ["calendar", (c, arg) => c.add_calendar_event(arg)],
  TASKS: ["tasks", (c, arg) => c.list_tasks(arg)],
  TASK_ADD: ["tasks", (c, arg) => c.add_task(arg)],
};

function message_of(error) {
  return typeof error === "string" ? error : String(error?.message ?? error);
}

function split_pair(arg, separator, kind, what) {
  const at = arg.indexOf(separator);
  const from = at < 0 ? arg.trim() : arg.slice(0, at).trim();
  const to = at < 0 ? "" : arg.slice(at + 1).trim();
  if (!from || !to) throw new Error(`${kind} necesita ${what}`);
  return [from, to];
}

// Commands sent back to back: the core runs them in the order they were
// sent, so the overlay lets the click through before it is injected, without
// a round trip in between. Fails with the first failure.
async function in_order(...calls) {
  const settled = await Promise.allSettled(calls);
  const failed = settled.find((outcome) => outcome.status === "rejected");
  if (failed) throw failed.reason;
}

// deps: invoke(name, args), wait(ms), connectors (the Google and app-tool
// calls).
export function create_actions(deps) {
  const { invoke, wait } = deps;

  // Flies the buddy to the point when it lies on the cursor's screen; answers
  // whether the turn still runs.
  async function reach(point, context) {
    if (point.screen.is_cursor_screen) await context.flyTo(point.overlay.x, point.overlay.y);
    return context.stillRunning();
  }

  async function step(arg, context) {
    const parts = arg.split(":");
    const hint =
      parts
        .slice(1)
        .filter((part) => !SCREEN_PART.test(part.trim()))
        .join(":")
        .trim() || "hacé clic acá";
    const point = parse_screen_point(arg, context.screens);
    const aimed = await snap_to_control(invoke, point.overlay, point.screen);
    if (!context.stillRunning()) return "cancelado";
    if (!(await reach({ ...point, overlay: aimed.overlay }, context))) return "cancelado";
    context.pin(aimed.overlay.x, aimed.overlay.y, hint);
    let click = null;
    for (let waited = 0; !click && waited < STEP_WAIT_LIMIT_MS && context.stillRunning(); ) {
      click = await invoke("wait_for_click", { timeoutMs: STEP_WAIT_CALL_MS });
      waited += STEP_WAIT_CALL_MS;
    }
    if (!context.stillRunning()) return "cancelado";
    if (!Array.isArray(click)) return "la persona no hizo clic en 2 minutos: preguntale si quiere seguir";
    const distance = Math.hypot(click[0] - aimed.physical.x, click[1] - aimed.physical.y);
    if (distance < 60 * point.screen.scale) return `la persona hizo clic en "${hint}": paso hecho`;
    return `la persona hizo clic en otro lado (no en "${hint}"): mirá la captura nueva`;
  }

  async function click(kind, arg, context) {
    const point = parse_screen_point(arg, context.screens);
    if (!(await reach(point, context))) return "cancelado";
    await in_order(
      invoke("set_click_through", { enabled: true }),
      invoke("mouse_click", {
        x: point.physical.x,
        y: point.physical.y,
        button: kind === "RCLICK" ? "right" : "left",
        double: kind === "DCLICK",
      }),
    );
    const name = { CLICK: "clic", DCLICK: "doble clic", RCLICK: "clic derecho" }[kind];
    return `hice ${name} en ${arg}`;
  }

  async function drag(arg, context) {
    const [from, to] = split_pair(arg, ">", "DRAG", "desde>hasta");
    const screen_choice = to.indexOf(":");
    const from_text = !from.includes(":") && screen_choice >= 0 ? from + ":" + to.slice(screen_choice + 1) : from;
    const start = parse_screen_point(from_text, context.screens);
    const end = parse_screen_point(to, context.screens);
    if (!(await reach(start, context))) return "cancelado";
    await in_order(
      invoke("set_click_through", { enabled: true }),
      invoke("mouse_drag", {
        fromX: start.physical.x,
        fromY: start.physical.y,
        toX: end.physical.x,
        toY: end.physical.y,
      }),
    );
    return `arrastré de ${from} a ${to}`;
  }

  async function key(combo, context) {
    if (is_save_shortcut(combo) && !(await context.confirm(SAVE_QUESTION))) {
      return "STOP: la persona no quiso guardar. no guardes.";
    }
    // The injected Escape must not reach the page as the person's cancel.
    const escape = /\b(?:esc|escape)\b/i.test(combo);
    if (escape) await invoke("set_cancel_shortcut", { enabled: false });
    try {
      await invoke("press_keys", { combo });
    } finally {
      if (escape) await invoke("set_cancel_shortcut", { enabled: true });
    }
    return `apreté ${combo}`;
  }

  async function file(arg, context) {
    const { task, paths, options } = parse_file_action(arg);
    if (paths.length === 0) return "faltan las rutas: [FILE:tarea|ruta1;ruta2]";
    if (task === "transcribir") {
      const text = String((await context.transcribe(paths)) ?? "");
      return "transcripción (guardada también en un .txt al lado):\n" + text.slice(0, 12000);
    }
    const created = (await invoke("file_task", { task, paths, options })) ?? [];
    return `listo, creé ${created.length} archivo(s):\n` + created.slice(0, 30).join("\n");
  }

  async function google(kind, arg, context) {
    const [service, call] = GOOGLE_KINDS[kind];
    try {
      return String(await call(deps.connectors, arg));
    } catch (error) {
      const message = message_of(error);
      if (!message.includes(NO_ACCOUNT)) return message;
      context.offerConnect(service);
      return (
        `no tiene ${GOOGLE_SERVICES[service]} conectado: ya le mostré el botón para conectarlo en la isla. ` +
        "decile en una frase que lo conecte y que después lo hacés"
      );
    }
  }

  async function app_tool(run) {
    try {
      return String(await run());
    } catch (error) {
      const message = message_of(error);
      if (!message.includes(NO_ACCOUNT)) return message;
      return (
        message +
        ": decile en una frase que lo conecte en Ajustes → Integraciones (lo busca por el nombre y toca Conectar) " +
        "y que después lo hacés"
      );
    }
  }

  async function app_run(arg, context) {
    const tool = arg.split("|")[0].trim();
    const mutating = is_mutating_tool(tool);
    if (mutating) {
      const verb = tool.split("_")[0].toLowerCase();
      const spelled = tool.toLowerCase().replaceAll("_", " ");
      if (!(await context.confirm(`¿Hago esto con ${verb}? (${spelled})`))) {
        return "STOP: la persona dijo que no. no lo hagas.";
      }
    }
    return app_tool(() => deps.connectors.run_app_tool(arg, mutating));
  }

  async function run_action(action, context) {
    const { kind, arg } = action;
    if (kind in GOOGLE_KINDS) return google(kind, arg, context);
    switch (kind) {
      case "SYS":
        return "tu compu:\n" + (await invoke("system_info"));
      case "STEAM":
        return "requisitos en steam:\n" + (await context.requestSteam(arg));
      case "FIND": {
        const found = (await invoke("find_files", { query: arg })) ?? [];
        if (found.length === 0) return `no encontré nada con "${arg}"`;
        return `encontré (${found.length}):\n` + found.join("\n");
      }
      case "LIST": {
        const entries = (await invoke("list_folder", { path: arg })) ?? [];
        if (entries.length === 0) return `${arg} está vacía`;
        return `en ${arg}:\n` + entries.join("\n");
      }
      case "MKDIR":
        return "creé la carpeta " + (await invoke("make_folder", { path: arg }));
      case "MOVE": {
        const [from, to] = split_pair(arg, "|", "MOVE", "origen|destino");
        if (!(await context.confirm(`¿Muevo "${from}" a "${to}"?`))) return "la persona no quiso mover eso";
        return "movido a " + (await invoke("move_path", { from, to }));
      }
      case "COPY": {
        const [from, to] = split_pair(arg, "|", "COPY", "origen|destino");
        return `hice una copia en ${await invoke("copy_file", { from, to })}; el original quedó intacto`;
      }
      case "OPEN":
        await invoke("open_target", { target: arg });
        return "abrí " + arg;
      case "READ": {
        const read = parse_read_action(arg);
        const text = String((await invoke("read_file", read)) ?? "");
        return text.trim() ? `contenido de ${read.path}:\n${text}` : `${read.path} está vacío`;
      }
      case "CHECK": {
        const [path, sheet, focus] = arg.split("|").map((part) => part.trim());
        const text = await invoke("check_sheet", { path, sheet: sheet || null, focus: focus || null });
        return `revisión de ${path}:\n${text}`;
      }
      case "FILE":
        return file(arg, context);
      case "STEP":
        return step(arg, context);
      case "CLICK":
      case "DCLICK":
      case "RCLICK":
        return click(kind, arg, context);
      case "SCROLL": {
        const point = parse_screen_point(arg, context.screens);
        await invoke("mouse_scroll", { x: point.physical.x, y: point.physical.y, amount: point.down ? 5 : -5 });
        return "scroll hacia " + (point.down ? "abajo" : "arriba");
      }
      case "DRAG":
        return drag(arg, context);
      case "TYPE":
        await invoke("type_text", { text: arg });
        return `escribí "${[...arg].slice(0, 80).join("")}"`;
      case "KEY":
        return key(arg, context);
      case "ASK":
        if (await context.confirm(arg)) return "la persona dijo que sí a: " + arg;
        return "STOP: la persona dijo que no a: " + arg;
      case "APP_TOOLS":
        return app_tool(() => deps.connectors.list_app_tools(arg));
      case "APP_RUN":
        return app_run(arg, context);
      default:
        throw new Error(`no conozco la acción ${kind}`);
    }
  }

  async function run_actions(actions, context) {
    const results = [];
    for (const action of actions) {
      if (!context.stillRunning()) break;
      let result;
      try {
        result = await run_action(action, context);
      } catch (error) {
        results.push(`error en ${action.kind}: ${error_text(error)}`);
        break;
      }
      results.push(result);
      if (result.startsWith("STOP:")) {
        results.push("no hice las acciones que seguían.");
        break;
      }
      if (is_screen_action(action)) await wait(action.kind === "OPEN" ? OPEN_SETTLE_MS : SCREEN_SETTLE_MS);
    }
    return results.join("\n\n");
  }

  return { parse_actions, run_actions, run_action, is_screen_action };
}
