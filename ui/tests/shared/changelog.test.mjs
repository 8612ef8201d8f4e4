import assert from "node:assert/strict";
import { test } from "node:test";

import {
  auto_update,
  check_for_update,
  connect_refusals,
  create_connectors,
  service_for_title,
} from "../../src/shared/changelog.js";
import { counting_bridge, nothing_in_progress } from "../../src/overlay/actions/connect_card.js";

const SHEET = "https://docs.google.com/spreadsheets/d/1AbCdEfGhIjKlMnOpQrStUvWxYz012345/edit";

// A relay that answers by path and records each request.
function fake_relay(answers) {
  const requests = [];
  const fetch = async (url, init) => {
    const path = new URL(url).pathname;
    requests.push({ path, body: JSON.parse(init.body), headers: init.headers });
    const answer = typeof answers[path] === "function" ? answers[path]() : answers[path];
    const { status = 200, body = {} } = answer ?? { status: 404, body: { error: "no existe" } };
    return {
      ok: status >= 200 && status < 300,
      status,
      json: async () => (typeof body === "string" ? JSON.parse(body) : body),
    };
  };
  return { fetch, requests };
}

function connectors_with(answers, { browser = null, commands = {} } = {}) {
  const relay = fake_relay(answers);
  const invoked = [];
  let now = 0;
  const client = create_connectors({
    base_url: "http://relay.test",
    fetch: relay.fetch,
    auth_headers: () => ({ authorization: "Bearer t", "x-app-version": "0.9.32", "x-app-platform": "windows" }),
    invoke: async (name, args) => {
      invoked.push({ name, args });
      if (name === "browser_url") {
        if (browser instanceof Error) throw browser;
        return browser;
      }
      if (name in commands) return commands[name](args);
      return `texto de ${name}`;
    },
    clock: {
      now: () => now,
      sleep: async (ms) => {
        now += ms;
      },
    },
  });
  return { client, relay, invoked, advance: (ms) => (now += ms) };
}

test("a sheet read finds the spreadsheet, the tab, the focus and the account", async () => {
  const read = { body: { title: "Ventas 2026", sheets: [{ name: "Resumen", values: [["a"]] }], email: "ana@x.com" } };
  const cases = [
    // [action text, browser address, expected body, expected focus]
    ["Ventas|Resumen|Total", SHEET, { url: SHEET, sheet: "Resumen", account: "" }, "Total"],
    [`${SHEET}|filas 1-10|cuenta Trabajo|revisá: los montos`, null, { url: SHEET, sheet: "", account: "Trabajo" }, "los montos"],
    ["1AbCdEfGhIjKlMnOpQrStUvWxYz01|Hoja 2", null, { url: "1AbCdEfGhIjKlMnOpQrStUvWxYz01", sheet: "Hoja 2", account: "" }, null],
  ];
  for (const [text, browser, body, focus] of cases) {
    const { client, relay, invoked } = connectors_with({ "/connectors/sheets/read": read }, { browser });
    const answer = await client.read_google_sheet(text);
    assert.equal(answer, "(leída con la cuenta ana@x.com)\ntexto de sheet_values_text", text);
    assert.deepEqual(relay.requests.at(-1).body, body, text);
    const formatted = invoked.find((call) => call.name === "sheet_values_text").args;
    assert.equal(formatted.focus, focus, text);
    assert.equal(formatted.link, body.url);
    assert.equal(formatted.title, "Ventas 2026");
  }
  const rows = connectors_with({ "/connectors/sheets/read": read }, { browser: SHEET });
  await rows.client.read_google_sheet(`${SHEET}|filas 2-5|columnas B`);
  const args = rows.invoked.find((call) => call.name === "sheet_values_text").args;
  assert.equal(args.rows, "2-5");
  assert.equal(args.columns, "B");
});

test("a short sheet name without a Sheets page in front is refused", async () => {
  for (const browser of [null, "https://www.google.com/search?q=ventas", new Error("sin navegador")]) {
    const { client, relay } = connectors_with({}, { browser });
    await assert.rejects(client.read_google_sheet("Ventas|Resumen|Total"), {
      message: "no sé qué planilla: pedile el link o que la abra en el navegador",
    });
    assert.equal(relay.requests.length, 0);
  }
  const { client } = connectors_with({}, { browser: null });
  await assert.rejects(client.read_google_doc("Informe"), {
    message: "no sé qué documento: pedile el link o que lo abra en el navegador",
  });
});

test("relay errors: the JSON error text, else Error and the status; unreadable JSON is {}", async () => {
  const cases = [
    [{ status: 403, body: { error: "no hay ninguna cuenta de Google Sheets conectada" } }, "no hay ninguna cuenta de Google Sheets conectada"],
    [{ status: 500, body: {} }, "Error 500"],
  ];
  for (const [answer, message] of cases) {
    const { client } = connectors_with({ "/connectors/tasks/list": answer });
    await assert.rejects(client.list_tasks(""), { message });
  }
  const broken = connectors_with({ "/connectors/tasks/list": { status: 502, body: "{roto" } });
  broken.relay.fetch = null;
  const unreadable = create_connectors({
    base_url: "http://relay.test",
    fetch: async () => ({ ok: false, status: 502, json: async () => JSON.parse("{roto") }),
    auth_headers: () => ({}),
    invoke: async () => null,
    clock: { now: () => 0, sleep: async () => {} },
  });
  await assert.rejects(unreadable.list_tasks(""), { message: "Error 502" });
  const ok = create_connectors({
    base_url: "http://relay.test",
    fetch: async () => ({ ok: true, status: 200, json: async () => JSON.parse("no") }),
    auth_headers: () => ({}),
    invoke: async () => null,
    clock: { now: () => 0, sleep: async () => {} },
  });
  assert.equal(await ok.list_tasks(""), "");
});

test("run_app_tool arguments: accounts, JSON, and no arguments without a request", async () => {
  const cases = [
    ['GMAIL_SEND_EMAIL|cuenta ana@x.com|{"to": "b@x.com"}', { tool: "GMAIL_SEND_EMAIL", arguments: { to: "b@x.com" }, account: "ana@x.com", confirmed: true }],
    ['NOTION_SEARCH|{"query": "a|b", "cuenta": "Trabajo"}', { tool: "NOTION_SEARCH", arguments: { query: "a|b" }, account: "Trabajo", confirmed: true }],
    ['X_Y| cuenta uno | cuenta dos |{"account": "tres"}', { tool: "X_Y", arguments: {}, account: "dos", confirmed: true }],
    ["SLACK_LIST", { tool: "SLACK_LIST", arguments: {}, account: "", confirmed: true }],
  ];
  for (const [text, body] of cases) {
    const { client, relay } = connectors_with({ "/connectors/app/run": { body: { text: "hecho" } } });
    assert.equal(await client.run_app_tool(text, true), "hecho");
    assert.deepEqual(relay.requests[0].body, body, text);
  }
  for (const text of ["X|[1,2]", "X|no es json", 'X|"texto"']) {
    const { client, relay } = connectors_with({});
    assert.equal(await client.run_app_tool(text, false), 'los datos van como json, por ejemplo {"query": "recetas"}');
    assert.equal(relay.requests.length, 0);
  }
});

test("writes, calendar, tasks and app tools send their fields", async () => {
  const { client, relay } = connectors_with(
    {
      "/connectors/sheets/write": { body: { updatedCells: 4, email: "ana@x.com" } },
      "/connectors/docs/write": { body: { text: "listo el doc" } },
      "/connectors/calendar/add": { body: { text: "agendado" } },
      "/connectors/app/tools": { body: { text: "herramientas" } },
    },
    { browser: SHEET },
  );
  assert.equal(
    await client.write_google_sheet('Ventas|A1:B2|[["Ana", "1500"]]', true),
    "listo: agregué las filas (4 celdas) con la cuenta ana@x.com",
  );
  assert.deepEqual(relay.requests[0].body, { url: SHEET, range: "A1:B2", values: [["Ana", "1500"]], append: true });
  await assert.rejects(client.write_google_sheet("Ventas|A1|no", false), {
    message: 'los valores van como json, por ejemplo [["Ana", "1500"]]',
  });
  assert.equal(await client.write_google_doc("Resumen | línea 1|línea 2", true), "listo el doc");
  assert.deepEqual(relay.requests.at(-1).body, { title: "Resumen", text: " línea 1|línea 2" });
  await client.add_calendar_event("Parcial|jueves 18:00|cuenta Trabajo|estudiar");
  assert.deepEqual(relay.requests.at(-1).body, {
    title: "Parcial",
    start: "jueves 18:00",
    end: "",
    description: "estudiar",
    account: "Trabajo",
  });
  await client.list_app_tools("Gmail|mandar mail");
  assert.deepEqual(relay.requests.at(-1).body, { service: "gmail", query: "mandar mail" });
  assert.equal(relay.requests[0].headers["content-type"], "application/json");
  assert.equal(relay.requests[0].headers.authorization, "Bearer t");
});

test("service_for_title takes the first service whose title matches", () => {
  const cases = [
    ["Presupuesto - Hojas de cálculo de Google - Chromium", "sheets"],
    ["Ventas - GOOGLE SHEETS", "sheets"],
    ["Semana - Calendario de Google", "calendar"],
    ["Informe - Documentos de Google", "docs"],
    ["Google Tasks", "tasks"],
    ["Google Docs y Google Sheets", "sheets"],
    ["Bandeja de entrada - Gmail", null],
    ["", null],
  ];
  for (const [title, service] of cases) assert.equal(service_for_title(title), service, title);
});

test("connecting: https consent only, polling until done, failure and time-out", async () => {
  const http = connectors_with({ "/connectors/start": { body: { url: "http://evil.test/consent", pending: "p" } } });
  await assert.rejects(http.client.connect_service("sheets"), { message: "no se pudo conectar la cuenta: probá de nuevo" });
  assert.equal(http.invoked.length, 0);
  const plain = connectors_with({ "/connectors/start": { body: { url: "calc.exe", pending: "p" } } });
  await assert.rejects(plain.client.connect_service("sheets"));
  assert.equal(plain.invoked.length, 0);

  let polls = 0;
  const done = connectors_with({
    "/connectors/start": { body: { url: "https://accounts.test/consent", pending: "p1" } },
    "/connectors/finish": () => (++polls < 3 ? { status: 500 } : { body: { done: true, connections: [{ id: "1", service: "sheets" }] } }),
  });
  assert.deepEqual(await done.client.connect_service("sheets"), [{ id: "1", service: "sheets" }]);
  assert.deepEqual(done.invoked[0], { name: "open_target", args: { target: "https://accounts.test/consent" } });
  assert.deepEqual(done.relay.requests[1].body, { service: "sheets", pending: "p1" });
  // The new list is cached: no /connectors/list follows.
  await done.client.list_connections();
  assert.ok(!done.relay.requests.some((r) => r.path === "/connectors/list"));

  const failed = connectors_with({
    "/connectors/start": { body: { url: "https://accounts.test/c", pending: "p" } },
    "/connectors/finish": { body: { done: true, failed: true } },
  });
  await assert.rejects(failed.client.connect_service("docs"), { message: "no se pudo conectar la cuenta: probá de nuevo" });

  const never = connectors_with({
    "/connectors/start": { body: { url: "https://accounts.test/c", pending: "p" } },
    "/connectors/finish": { status: 503 },
  });
  await assert.rejects(never.client.connect_service("docs"), {
    message: "se terminó el tiempo para conectar la cuenta: probá de nuevo",
  });
  assert.equal(never.relay.requests.filter((r) => r.path === "/connectors/finish").length, 120);
});

test("the connection list is cached for 60 s unless forced; an empty catalog is asked again", async () => {
  let catalogs = 0;
  const { client, relay, advance } = connectors_with({
    "/connectors/list": { body: { connections: [] } },
    "/connectors/catalog": () => ({ body: { items: catalogs++ === 0 ? [] : [{ slug: "gmail" }] } }),
  });
  await client.list_connections();
  await client.list_connections();
  advance(59999);
  await client.list_connections();
  assert.equal(relay.requests.length, 1);
  await client.list_connections(true);
  advance(60000);
  await client.list_connections();
  assert.equal(relay.requests.length, 3);
  assert.deepEqual(await client.list_app_catalog(), []);
  assert.deepEqual(await client.list_app_catalog(), [{ slug: "gmail" }]);
  await client.list_app_catalog();
  assert.equal(relay.requests.filter((r) => r.path === "/connectors/catalog").length, 2);
});

test("refusals: never for ever, a snooze for 24 hours, per service", () => {
  const data = new Map();
  const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)), removeItem: (k) => data.delete(k) };
  let now = 1000;
  const refusals = connect_refusals(storage, () => now);
  refusals.snooze("sheets");
  refusals.never("docs");
  assert.equal(data.get("conectar-sheets-hasta"), String(1000 + 86400000));
  assert.equal(data.get("conectar-docs-nunca"), "1");
  assert.equal(refusals.refused("sheets"), true);
  assert.equal(refusals.refused("calendar"), false);
  now += 86400000;
  assert.equal(refusals.refused("sheets"), false);
  assert.equal(refusals.refused("docs"), true);
  const broken = connect_refusals({ getItem: () => { throw new Error("no"); } }, () => now);
  assert.equal(broken.refused("sheets"), false);
});

// A fake clock whose sleeps and timers run when the test advances it.
function fake_clock() {
  let now = 0;
  let timers = [];
  const clock = {
    now: () => now,
    set_timeout(fn, ms) {
      timers.push({ at: now + ms, fn });
    },
    sleep: (ms) => new Promise((resolve) => clock.set_timeout(resolve, ms)),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await new Promise((resolve) => setImmediate(resolve));
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers = timers.slice(1);
        now = next.at;
        next.fn();
      }
      now = end;
      await new Promise((resolve) => setImmediate(resolve));
    },
  };
  return clock;
}

function schedule(idle, extra = {}) {
  const clock = fake_clock();
  const log = [];
  const updater = {
    check: async () => (log.push("check"), { version: "0.9.40" }),
    download: async () => log.push("download"),
    install: async () => log.push("install"),
  };
  auto_update({
    updater,
    restart: async () => log.push("restart"),
    app_version: async () => "0.9.32",
    storage: extra.storage ?? null,
    clock,
    is_idle: idle,
    announce: (text) => log.push(text),
    notice: (version) => log.push("card " + version),
    warn: () => log.push("warn"),
  });
  return { clock, log };
}

test("updates: the install waits for 60 s of idleness and a busy sample restarts the count", async () => {
  const busy_at = new Set([30000 + 45000]);
  const { clock, log } = schedule(() => !busy_at.has(clock.now()));
  await clock.advance(30000);
  assert.deepEqual(log, ["check", "download"]);
  await clock.advance(60000);
  assert.ok(!log.includes("install"), "a busy sample at 45 s restarted the count");
  // Busy at 75 s: twelve idle samples more, from 80 s to 135 s.
  await clock.advance(134999 - 90000);
  assert.ok(!log.some((line) => line.startsWith("Me estoy")));
  await clock.advance(1);
  assert.ok(log.includes("Me estoy actualizando a la versión 0.9.40, vuelvo en un ratito."));
  assert.ok(!log.includes("install"));
  await clock.advance(2500);
  assert.deepEqual(log.slice(-2), ["install", "restart"]);
});

test("updates: an open text box or a running command keeps the install waiting", async () => {
  for (const parts of [{ text_box_open: true }, { commands_running: 1 }, { island_open: true }, { busy_card: true }]) {
    const state = { buddy_idle: true, commands_running: 0, ...parts };
    const { clock, log } = schedule(() => nothing_in_progress(state));
    await clock.advance(30000 + 600000);
    assert.ok(!log.includes("install"), JSON.stringify(parts));
    Object.assign(state, { text_box_open: false, commands_running: 0, island_open: false, busy_card: false });
    await clock.advance(60000 + 2500);
    assert.ok(log.includes("install"), JSON.stringify(parts));
  }
});

test("the counting bridge counts acting commands until they settle", async () => {
  let finish;
  const bridge = counting_bridge({ invoke: (name) => (name === "file_task" ? new Promise((r) => (finish = r)) : Promise.resolve(null)) });
  const running = bridge.invoke("file_task", {});
  await bridge.invoke("set_click_through", {});
  await bridge.invoke("updater|check", {});
  assert.equal(bridge.commands_running(), 1);
  finish([]);
  await running;
  assert.equal(bridge.commands_running(), 0);
});

test("the update card comes once, 3 s after a new version starts", async () => {
  const data = new Map([["ultima-version", "0.9.31"]]);
  const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, v), removeItem: (k) => data.delete(k) };
  const first = schedule(() => true, { storage });
  await first.clock.advance(2999);
  assert.ok(!first.log.includes("card 0.9.32"));
  await first.clock.advance(1);
  assert.deepEqual(first.log, ["card 0.9.32"]);
  assert.equal(data.get("ultima-version"), "0.9.32");
  const again = schedule(() => true, { storage });
  await again.clock.advance(5000);
  assert.deepEqual(again.log, []);
  const fresh = schedule(() => true, { storage: { getItem: () => null, setItem() {}, removeItem() {} } });
  await fresh.clock.advance(5000);
  assert.deepEqual(fresh.log, []);
});

test("the manual check: latest, installing, and the offline text", async () => {
  const statuses = [];
  const status = (text) => statuses.push(text);
  assert.equal(await check_for_update({ updater: { check: async () => null }, restart: async () => {} }, status), "latest");
  assert.deepEqual(statuses, ["Buscando…", "Estás en la última versión."]);
  statuses.length = 0;
  const offline = { updater: { check: async () => { throw new TypeError("Failed to fetch"); } }, restart: async () => {}, warn() {} };
  assert.equal(await check_for_update(offline, status), "error");
  assert.equal(statuses.at(-1), "No pude buscar actualizaciones. Revisá tu conexión y probá de nuevo.");
  statuses.length = 0;
  const steps = [];
  const offer = {
    updater: { check: async () => ({ version: "1.0.0" }), download: async () => steps.push("d"), install: async () => steps.push("i") },
    restart: async () => steps.push("r"),
  };
  assert.equal(await check_for_update(offer, status), "installing");
  assert.deepEqual(statuses, ["Buscando…", "Hay una versión nueva (1.0.0). Descargándola…", "Instalando… Velko se va a reiniciar solo."]);
  assert.deepEqual(steps, ["d", "i", "r"]);
});

// A document just big enough for the cards: elements that hold children and
// click handlers.
function tiny_document() {
  const make = (tag) => {
    const element = {
      tag,
      children: [],
      handlers: {},
      append: (...items) => element.children.push(...items),
      addEventListener: (name, fn) => (element.handlers[name] = fn),
      set innerHTML(markup) {
        element.markup = markup;
      },
    };
    return element;
  };
  return { createElement: make };
}

const text_of = (node) =>
  typeof node === "string" ? node : [node.textContent ?? "", ...(node.children ?? []).map(text_of)].join("");

test("the connect offer: one list lookup per title, a card for a service not connected, Ahora no snoozes", async () => {
  const { create_overlay_connectors } = await import("../../src/overlay/actions/connect_card.js");
  const clock = fake_clock();
  const data = new Map();
  const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)), removeItem: (k) => data.delete(k) };
  let shown = null;
  const later = {
    island: {
      home_open: () => false,
      shown_card: () => shown,
      show_island_card: (children, ms, classes) => (shown = { children, ms, classes }),
      close_island_card: () => (shown = null),
    },
    text_box: { is_open: () => false },
    drops: {},
  };
  let title = "Presupuesto - Hojas de cálculo de Google";
  const relay = fake_relay({ "/connectors/list": { body: { connections: [{ service: "docs", email: "a@x.com" }] } } });
  const parts = create_overlay_connectors(
    {
      overlay: { o: { state: "idle" } },
      relay: { auth_headers: () => ({ authorization: "Bearer t" }) },
      clock,
      later,
      session: { signed_in: () => true, ready: async () => {} },
      invoke: async (name) => (name === "active_app" ? { exe: "chromium", title } : null),
      store: { set() {} },
      log: { warn() {} },
    },
    { document: tiny_document(), storage, fetch: relay.fetch, relay_base_url: "http://relay.test", bridge: {} },
  );
  await clock.advance(4000);
  assert.equal(relay.requests.length, 1);
  assert.ok(shown, "the card is shown");
  assert.equal(shown.ms, 30000);
  assert.match(shown.classes, /clickable/);
  assert.match(text_of({ children: shown.children }), /¿Conectar Google Sheets a Velko\?/);
  // The same title again: no second lookup, no second card.
  shown = null;
  await clock.advance(4000);
  assert.equal(relay.requests.length, 1);
  assert.equal(shown, null);
  // A docs window: connected already, so nothing is offered.
  title = "Informe - Documentos de Google";
  await clock.advance(4000);
  assert.equal(shown, null);
  // Back to the sheet: offered again, and "Ahora no" snoozes it for a day.
  title = "Presupuesto - Hojas de cálculo de Google";
  await clock.advance(4000);
  assert.ok(shown);
  const buttons = shown.children.at(-1).children;
  buttons.find((b) => b.children.includes("Ahora no")).handlers.click();
  assert.equal(data.get("conectar-sheets-hasta"), String(clock.now() + 86400000));
  assert.equal(shown, null);
  title = "Otra - Google Sheets";
  await clock.advance(4000);
  assert.equal(shown, null);
  // After a failed action the card opens forced, snooze or not.
  parts.connectors.show_connect_card("sheets", true);
  assert.ok(shown);
});
