// Action tags: the grammar, each kind's result line over a scripted bridge,
// the STOP and error lines, the coordinate helpers and the confirmations.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import {
  create_actions,
  is_mutating_tool,
  is_save_shortcut,
  parse_actions,
  parse_file_action,
  parse_read_action,
  parse_screen_point,
  snap_to_control,
} from "../../src/overlay/actions/actions.js";
import { CONNECTORS_PENDING, inert_later_parts } from "../../src/overlay/later_parts.js";

// Two 1280-wide captures of 1920-wide monitors: the cursor's at (0, 0) at
// scale 1, a second at (1920, 0) at scale 1.5.
const SCREENS = [
  { is_cursor_screen: true, monitor_x: 0, monitor_y: 0, offset_x: 0, offset_y: 0, image_to_overlay: 1.5, scale: 1 },
  {
    is_cursor_screen: false,
    monitor_x: 1920,
    monitor_y: 0,
    offset_x: 0,
    offset_y: 0,
    image_to_overlay: 1,
    scale: 1.5,
  },
];

describe("parse_actions", () => {
  test("the three forms, in text order, at most six", () => {
    const cases = [
      ["seven tags give the first six", "[SYS][FIND:a][LIST:b][MKDIR:c][OPEN:d][KEY:e][ASK:f]", 6],
      ["an unknown name is no tag", "[CLICKS:1,2] [click:1,2] [POINT:1,2]", 0],
      ["an unclosed SHEET_WRITE is nothing", "[SHEET_WRITE:link|A1]Ana|1500", 0],
      ["an unclosed DOC_NEW is nothing", "[DOC_NEW:Título]texto", 0],
    ];
    for (const [what, answer, count] of cases) assert.equal(parse_actions(answer).length, count, what);
    assert.deepEqual(
      parse_actions("[SYS][FIND:a][LIST:b][MKDIR:c][OPEN:d][KEY:e][ASK:f]").map((a) => a.kind),
      ["SYS", "FIND", "LIST", "MKDIR", "OPEN", "KEY"],
    );
  });

  test("arguments: trimmed, ended by ']', TYPE untrimmed, blocks as header|payload", () => {
    const cases = [
      ["Dale. [CLICK: 540,360 ]", [{ kind: "CLICK", arg: "540,360" }]],
      ["[SYS]", [{ kind: "SYS", arg: "" }]],
      ["[OPEN:https://x.com/a]b]", [{ kind: "OPEN", arg: "https://x.com/a" }]],
      ["[TYPE]  hola\nmundo [/TYPE]", [{ kind: "TYPE", arg: "  hola\nmundo " }]],
      [
        "[SHEET_APPEND:link|A1]Ana | 1500\r\n\nJuan|2000[/SHEET_APPEND]",
        [{ kind: "SHEET_APPEND", arg: 'link|A1|[["Ana","1500"],["Juan","2000"]]' }],
      ],
      ["[DOC_NEW: Resumen ]\n  texto largo \n[/DOC_APPEND]", [{ kind: "DOC_NEW", arg: "Resumen|texto largo" }]],
      ["[APP_RUN:GMAIL_SEND_EMAIL]{\"to\": \"a\"}[/APP_RUN]", [{ kind: "APP_RUN", arg: 'GMAIL_SEND_EMAIL|{"to": "a"}' }]],
      ["[APP_RUN:GMAIL_FETCH_EMAILS|{}]", [{ kind: "APP_RUN", arg: "GMAIL_FETCH_EMAILS|{}" }]],
      ["[CAL_ADD:Parcial|jueves 18] [CAL:hoy]", [{ kind: "CAL_ADD", arg: "Parcial|jueves 18" }, { kind: "CAL", arg: "hoy" }]],
    ];
    for (const [answer, expected] of cases) assert.deepEqual(parse_actions(answer), expected, answer);
  });
});

describe("coordinates", () => {
  test("parse_screen_point maps capture pixels to overlay and physical points", () => {
    const cases = [
      ["540,360", { overlay: { x: 810, y: 540 }, physical: { x: 810, y: 540 }, down: true, screen: 0 }],
      ["120,80:screen2", { overlay: { x: 120, y: 80 }, physical: { x: 2100, y: 120 }, down: true, screen: 1 }],
      ["10 , 20 : arriba", { overlay: { x: 15, y: 30 }, physical: { x: 15, y: 30 }, down: false, screen: 0 }],
    ];
    for (const [text, expected] of cases) {
      const point = parse_screen_point(text, SCREENS);
      assert.deepEqual(
        { overlay: point.overlay, physical: point.physical, down: point.down, screen: SCREENS.indexOf(point.screen) },
        expected,
        text,
      );
    }
    assert.equal(parse_screen_point("1,1", [SCREENS[1]]).screen, SCREENS[1], "no cursor screen: the first");
    for (const bad of ["abc", ",5", "5,", "1e999,2"]) {
      assert.throws(() => parse_screen_point(bad, SCREENS), { message: `coordenadas inválidas "${bad}"` });
    }
    assert.throws(() => parse_screen_point("1,1:screen3", SCREENS), { message: "no tengo una captura de esa pantalla" });
  });

  test("snap_to_control aims at button-sized controls only", async () => {
    const point = { x: 100, y: 100 };
    const scaled = SCREENS[1]; // scale 1.5, physical (2070, 150)
    const cases = [
      ["no answer", null, SCREENS[0], { x: 100, y: 100 }],
      ["a refusal", new Error("control_at no existe"), SCREENS[0], { x: 100, y: 100 }],
      ["centre of a button", [80, 90, 40, 20], SCREENS[0], { x: 100, y: 100 }],
      ["centre, off the point", [60, 60, 30, 10], SCREENS[0], { x: 75, y: 65 }],
      ["160 px tall is still a control", [0, 0, 50, 160], SCREENS[0], { x: 25, y: 80 }],
      ["taller than 160 px is kept", [0, 0, 50, 161], SCREENS[0], { x: 100, y: 100 }],
      ["240 px at scale 1.5 is still a control", [2055, 105, 60, 240], scaled, { x: 110, y: 150 }],
      ["241 px at scale 1.5 is kept", [2055, 105, 60, 241], scaled, { x: 100, y: 100 }],
      ["narrower than 6 px is kept", [98, 98, 5, 20], SCREENS[0], { x: 100, y: 100 }],
      ["6 px is a control", [98, 98, 6, 6], SCREENS[0], { x: 101, y: 101 }],
      ["420 px wide: the centre", [0, 90, 420, 20], SCREENS[0], { x: 210, y: 100 }],
      ["wider: x clamped 12 px inside", [90, 90, 421, 20], SCREENS[0], { x: 102, y: 100 }],
      ["wider: the point itself", [0, 90, 500, 20], SCREENS[0], { x: 100, y: 100 }],
      ["wider: the right edge", [-500, 90, 590, 20], SCREENS[0], { x: 78, y: 100 }],
    ];
    for (const [what, answer, screen, expected] of cases) {
      const asked = [];
      const invoke = async (name, args) => {
        asked.push([name, args]);
        if (answer instanceof Error) throw answer.message;
        return answer;
      };
      const snapped = await snap_to_control(invoke, point, screen);
      const overlay = { x: Math.round(snapped.overlay.x * 1000) / 1000, y: Math.round(snapped.overlay.y * 1000) / 1000 };
      assert.deepEqual(overlay, expected, what);
      assert.deepEqual(asked[0][0], "control_at", what);
    }
  });
});

describe("the small parsers", () => {
  test("is_save_shortcut", () => {
    const saves = ["ctrl+s", "ctrl+shift+s", "Shift + F12", "S+CTRL", "f12", "cmd+s", "cmd+shift+s"];
    const others = ["ctrl+alt+s", "ctrl+a", "ctrl+s+alt", "alt+f12", "s"];
    for (const combo of saves) assert.equal(is_save_shortcut(combo), true, combo);
    for (const combo of others) assert.equal(is_save_shortcut(combo), false, combo);
  });

  test("is_mutating_tool: only plain readers run unasked", () => {
    const asks = [
      "GMAIL_SEND_EMAIL",
      "SEND_EMAIL",
      "GITHUB_MERGE_PULL_REQUEST",
      "NOTION_SEARCH_AND_DELETE_PAGE",
      "SLACK_ARCHIVE",
      "TOOL",
      "gmail_send_email",
    ];
    const runs = ["GMAIL_FETCH_EMAILS", "GITHUB_LIST_REPOS", "get_user", "NOTION_QUERY_DATABASE", "DRIVE_FILES_VIEW"];
    for (const tool of asks) assert.equal(is_mutating_tool(tool), true, tool);
    for (const tool of runs) assert.equal(is_mutating_tool(tool), false, tool);
  });

  test("parse_read_action", () => {
    const cases = [
      ["C:/a.pdf", { path: "C:/a.pdf" }],
      ["a.pdf | páginas 3-5 | buscar: “plazo”", { path: "a.pdf", pages: "3-5", search: "plazo" }],
      ["a.xlsx|Ventas|filas 1-20|columnas A-C|Gastos", { path: "a.xlsx", sheet: "Ventas", rows: "1-20", columns: "A-C" }],
      ["a.pptx|diapositivas: 2|Sección \"Resumen\"", { path: "a.pptx", pages: "2", section: "Resumen" }],
      ["a.pdf|págs. 4|pag 5|capítulo 2|busca x", { path: "a.pdf", pages: "5", section: "2", search: "x" }],
      ["a.pdf||buscar:plazo", { path: "a.pdf", sheet: "buscar:plazo" }],
    ];
    const empty = { sheet: null, rows: null, columns: null, search: null, pages: null, section: null };
    for (const [arg, expected] of cases) assert.deepEqual(parse_read_action(arg), { ...empty, ...expected }, arg);
  });

  test("parse_file_action", () => {
    assert.deepEqual(parse_file_action("pdf_merge| a.pdf ; b.pdf ;"), {
      task: "pdf_merge",
      paths: ["a.pdf", "b.pdf"],
      options: {},
    });
    assert.deepEqual(parse_file_action('img_shrink|a.png|{"max": 1920, "x": "a|b"}').options, { max: 1920, x: "a|b" });
    assert.deepEqual(parse_file_action("zip|a|{no es json").options, {});
    assert.deepEqual(parse_file_action("pdf_merge|").paths, []);
  });
});

// A bridge whose commands answer from a table (a function of the arguments,
// a value, or an Error for a refusal) and a context whose confirmations
// answer from a list.
function harness({ answers = {}, confirms = [], still = () => true } = {}) {
  const calls = [];
  const asked = [];
  const flights = [];
  const pins = [];
  const waits = [];
  const offered = [];
  const invoke = async (name, args = {}) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (answer instanceof Error) throw answer.message;
    return typeof answer === "function" ? answer(args) : (answer ?? null);
  };
  const actions = create_actions({
    invoke,
    wait: async (ms) => void waits.push(ms),
    connectors: inert_later_parts().connectors,
  });
  const context = {
    screens: SCREENS,
    flyTo: async (x, y) => void flights.push([x, y]),
    confirm: async (question) => {
      asked.push(question);
      return confirms.shift() ?? false;
    },
    stillRunning: still,
    requestSteam: async (name) => `${name}: 8 GB`,
    transcribe: async (paths) => "hola ".repeat(3000) + paths.join(","),
    offerConnect: (service) => offered.push(service),
    pin: (x, y, text) => pins.push([x, y, text]),
  };
  const run = (answer) => actions.run_actions(parse_actions(answer), context);
  return { actions, context, calls, asked, flights, pins, waits, offered, run };
}

describe("run_actions", () => {
  test("each kind's result line", async () => {
    const answers = {
      system_info: "sistema: Linux",
      find_files: ({ query }) => (query === "nada" ? [] : ["/home/a/x.pdf", "/home/a/y.pdf"]),
      list_folder: ({ path }) => (path === "vacia" ? [] : ["a/", "b.txt"]),
      make_folder: ({ path }) => "/home/a/" + path,
      move_path: ({ to }) => "/home/a/" + to,
      copy_file: ({ to }) => "/home/a/" + to,
      read_file: ({ path }) => (path === "vacio.txt" ? "  " : "texto"),
      check_sheet: () => "todo bien",
      file_task: ({ paths }) => paths.map((p) => p + ".zip"),
      type_text: null,
    };
    const cases = [
      ["[SYS]", "tu compu:\nsistema: Linux"],
      ["[STEAM:Portal 2]", "requisitos en steam:\nPortal 2: 8 GB"],
      ["[FIND:informe]", "encontré (2):\n/home/a/x.pdf\n/home/a/y.pdf"],
      ["[FIND:nada]", 'no encontré nada con "nada"'],
      ["[LIST:Documentos]", "en Documentos:\na/\nb.txt"],
      ["[LIST:vacia]", "vacia está vacía"],
      ["[MKDIR:Nueva]", "creé la carpeta /home/a/Nueva"],
      ["[MOVE:a.txt|b.txt]", "movido a /home/a/b.txt", [true]],
      ["[MOVE:a.txt|b.txt]", "la persona no quiso mover eso", [false]],
      ["[COPY:a.txt|c.txt]", "hice una copia en /home/a/c.txt; el original quedó intacto"],
      ["[OPEN:https://example.com]", "abrí https://example.com"],
      ["[READ:a.txt]", "contenido de a.txt:\ntexto"],
      ["[READ:vacio.txt]", "vacio.txt está vacío"],
      ["[CHECK:a.xlsx||montos]", "revisión de a.xlsx:\ntodo bien"],
      ["[FILE:zip|a;b]", "listo, creé 2 archivo(s):\na.zip\nb.zip"],
      ["[FILE:pdf_merge|]", "faltan las rutas: [FILE:tarea|ruta1;ruta2]"],
      ["[SCROLL:10,10]", "scroll hacia abajo"],
      ["[SCROLL:10,10:screen2:arriba]", "scroll hacia arriba"],
      ["[TYPE]" + "x".repeat(100) + "[/TYPE]", `escribí "${"x".repeat(80)}"`],
      ["[ASK:¿Sigo?]", "la persona dijo que sí a: ¿Sigo?", [true]],
      ["[CLICK:10,20]", "hice clic en 10,20"],
      ["[DCLICK:10,20]", "hice doble clic en 10,20"],
      ["[RCLICK:10,20:screen2]", "hice clic derecho en 10,20:screen2"],
      ["[DRAG:10,10>200,200:screen2]", "arrastré de 10,10 a 200,200:screen2"],
      ["[KEY:ctrl+alt+s]", "apreté ctrl+alt+s"],
      ["[SHEET:link]", CONNECTORS_PENDING],
      ["[DOC_NEW:Título]texto[/DOC_NEW]", CONNECTORS_PENDING],
      ["[TASKS]", CONNECTORS_PENDING],
      ["[APP_TOOLS:gmail]", CONNECTORS_PENDING],
      ["[APP_RUN:GMAIL_FETCH_EMAILS|{}]", CONNECTORS_PENDING],
    ];
    for (const [answer, expected, confirms] of cases) {
      const h = harness({ answers, confirms: [...(confirms ?? [])] });
      assert.equal(await h.run(answer), expected, answer);
    }
    const h = harness({ answers });
    const transcript = await h.run("[FILE:transcribir|a.mp3]");
    assert.ok(transcript.startsWith("transcripción (guardada también en un .txt al lado):\nhola "));
    assert.equal(transcript.length, "transcripción (guardada también en un .txt al lado):\n".length + 12000);
  });

  test("the commands and their arguments", async () => {
    const h = harness({ confirms: [true] });
    await h.run(
      "[CLICK:540,360][RCLICK:120,80:screen2][DRAG:10,10>200,200:screen2][SCROLL:4,4:arriba][KEY:esc][FILE:img_shrink|a.png|{\"max\":1920}]",
    );
    assert.deepEqual(h.calls, [
      ["set_click_through", { enabled: true }],
      ["mouse_click", { x: 810, y: 540, button: "left", double: false }],
      ["set_click_through", { enabled: true }],
      ["mouse_click", { x: 2100, y: 120, button: "right", double: false }],
      ["set_click_through", { enabled: true }],
      ["mouse_drag", { fromX: 1935, fromY: 15, toX: 2220, toY: 300 }],
      ["mouse_scroll", { x: 6, y: 6, amount: -5 }],
      ["set_cancel_shortcut", { enabled: false }],
      ["press_keys", { combo: "esc" }],
      ["set_cancel_shortcut", { enabled: true }],
      ["file_task", { task: "img_shrink", paths: ["a.png"], options: { max: 1920 } }],
    ]);
    // Only the cursor's screen flies the buddy; screen actions settle, OPEN longer.
    assert.deepEqual(h.flights, [[810, 540]]);
    assert.deepEqual(h.waits, [350, 350, 350, 350, 350]);
    const opened = harness();
    await opened.run("[OPEN:Calculadora][SYS]");
    assert.deepEqual(opened.waits, [1500]);
  });

  test("confirmations, STOP lines and error lines end the run", async () => {
    const cases = [
      {
        answer: "[KEY:ctrl+shift+s][SYS]",
        confirms: [false],
        result: "STOP: la persona no quiso guardar. no guardes.\n\nno hice las acciones que seguían.",
        asked: ["¿Guardo los cambios del archivo? Lo que se pisó no se puede recuperar después."],
      },
      {
        answer: "[KEY:Shift + F12]",
        confirms: [true],
        result: "apreté Shift + F12",
        asked: ["¿Guardo los cambios del archivo? Lo que se pisó no se puede recuperar después."],
      },
      {
        answer: "[ASK:¿Borro todo?][SYS]",
        confirms: [false],
        result: "STOP: la persona dijo que no a: ¿Borro todo?\n\nno hice las acciones que seguían.",
        asked: ["¿Borro todo?"],
      },
      {
        answer: "[APP_RUN:GMAIL_SEND_EMAIL|{}][SYS]",
        confirms: [false],
        result: "STOP: la persona dijo que no. no lo hagas.\n\nno hice las acciones que seguían.",
        asked: ["¿Hago esto con gmail? (gmail send email)"],
      },
      {
        answer: "[MOVE:a|b][SYS]",
        confirms: [false],
        result: `la persona no quiso mover eso\n\ntu compu:\nsistema`,
        asked: ['¿Muevo "a" a "b"?'],
      },
      { answer: "[CLICK:abc][SYS]", result: 'error en CLICK: Error: coordenadas inválidas "abc"' },
      { answer: "[MOVE:a|][SYS]", result: "error en MOVE: Error: MOVE necesita origen|destino" },
      { answer: "[COPY:|b]", result: "error en COPY: Error: COPY necesita origen|destino" },
      { answer: "[DRAG:10,10>]", result: "error en DRAG: Error: DRAG necesita desde>hasta" },
      { answer: "[CLICK:1,1:screen9]", result: "error en CLICK: Error: no tengo una captura de esa pantalla" },
      { answer: "[SYS][OPEN:x][SYS]", result: "tu compu:\nsistema\n\nerror en OPEN: no existe \"x\"" },
    ];
    for (const { answer, confirms = [], result, asked = [] } of cases) {
      const h = harness({ answers: { system_info: "sistema", open_target: new Error('no existe "x"') }, confirms });
      assert.equal(await h.run(answer), result, answer);
      assert.deepEqual(h.asked, asked, answer);
    }
  });

  test("[KEY:esc] switches the cancel shortcut back on when the key press fails", async () => {
    const h = harness({ answers: { press_keys: new Error("no pude apretar") } });
    assert.equal(await h.run("[KEY:Escape]"), "error en KEY: no pude apretar");
    assert.deepEqual(h.calls.map(([name, args]) => [name, args.enabled ?? args.combo]), [
      ["set_cancel_shortcut", false],
      ["press_keys", "Escape"],
      ["set_cancel_shortcut", true],
    ]);
  });

  test("a Google service without an account offers to connect it", async () => {
    const h = harness();
    const connectors = {
      ...inert_later_parts().connectors,
      read_google_sheet: async () => {
        throw new Error("no hay ninguna cuenta de Google conectada");
      },
      run_app_tool: async (arg, confirmed) => {
        if (confirmed) throw new Error("no hay ninguna cuenta de Gmail");
        return "ok";
      },
    };
    const actions = create_actions({ invoke: async () => null, wait: async () => {}, connectors });
    const offered = [];
    const context = { ...h.context, offerConnect: (service) => offered.push(service), confirm: async () => true };
    assert.equal(
      await actions.run_actions(parse_actions("[SHEET:Ventas][APP_RUN:GMAIL_SEND_EMAIL|{}]"), context),
      "no tiene Google Sheets conectado: ya le mostré el botón para conectarlo en la isla. decile en una frase que lo conecte y que después lo hacés" +
        "\n\nno hay ninguna cuenta de Gmail: decile en una frase que lo conecte en Ajustes → Integraciones (lo busca por el nombre y toca Conectar) y que después lo hacés",
    );
    assert.deepEqual(offered, ["sheets"]);
  });

  test("a turn that stops: no more actions, flights and steps answer cancelado", async () => {
    let running = true;
    const stopped = harness({ still: () => running });
    stopped.context.flyTo = async () => {
      running = false;
    };
    assert.equal(await stopped.run("[CLICK:10,10][SYS]"), "cancelado");
    assert.deepEqual(stopped.calls, []);
    assert.equal(await harness({ still: () => false }).run("[SYS]"), "");
  });

  test("STEP pins the hint and waits for the person's click", async () => {
    const cases = [
      // [arg, clicks answered, screen scale, expected]
      ["540,360:el botón", [null, [810 + 59, 540]], 'la persona hizo clic en "el botón": paso hecho'],
      ["540,360", [[810 + 60, 540]], 'la persona hizo clic en otro lado (no en "hacé clic acá"): mirá la captura nueva'],
      ["100,100:screen2:Guardar", [[2070 + 89, 150]], 'la persona hizo clic en "Guardar": paso hecho'],
      ["100,100:screen2:Guardar", [[2070 + 90, 150]], 'la persona hizo clic en otro lado (no en "Guardar"): mirá la captura nueva'],
      ["1,1:a:b", [], "la persona no hizo clic en 2 minutos: preguntale si quiere seguir"],
    ];
    for (const [arg, clicks, expected] of cases) {
      const queue = [...clicks];
      const h = harness({ answers: { wait_for_click: () => queue.shift() ?? null } });
      assert.equal(await h.run(`[STEP:${arg}]`), expected, arg);
      const waits = h.calls.filter(([name]) => name === "wait_for_click");
      assert.equal(waits.length, clicks.length || 30, arg);
      assert.deepEqual(waits[0][1], { timeoutMs: 4000 });
      assert.equal(h.pins.length, 1);
      assert.ok(!h.calls.some(([name]) => name === "mouse_click"), "STEP does not click");
    }
    const h = harness({ answers: { wait_for_click: null } });
    await h.run("[STEP:1,1:a:b]");
    assert.deepEqual(h.pins, [[1.5, 1.5, "a:b"]]);
  });
});
