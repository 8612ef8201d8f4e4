import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  chatlog_merge,
  clean_for_log,
  create_chat_log,
  day_label,
  entry_key,
  group_by_day,
  time_label,
} from "../../src/overlay/voice/chat_log.js";
import { safe_storage } from "../../src/shared/storage.js";
import { memory_storage } from "./support/page_harness.mjs";

const entry = (role, text, at, voice) => (voice === undefined ? { role, text, at } : { role, text, at, voice });

describe("chatlog_merge", () => {
  test("the same role and text within 600000 ms is one entry", () => {
    const local = [entry("user", "Hola  Che", 1_000_000)];
    const cases = [
      [entry("user", "hola che", 1_000_000 + 599_999), 1],
      [entry("user", " HOLA\nche ", 1_000_000 - 599_999), 1],
      [entry("user", "hola che", 1_000_000 + 600_000), 2],
      [entry("assistant", "hola che", 1_000_000), 2],
      [entry("user", "hola chau", 1_000_000), 2],
      [{ role: "system", text: "hola che", at: 5 }, 1],
      [{ role: "user", text: "x", at: Number.NaN }, 1],
      [{ role: "user", text: "x", at: 5, voice: "sí" }, 1],
    ];
    for (const [incoming, length] of cases) {
      assert.equal(chatlog_merge(local, [incoming]).length, length, JSON.stringify(incoming));
    }
  });

  test("keys cut at 120 characters", () => {
    const long = "a".repeat(120);
    assert.equal(entry_key(entry("user", long + "b", 0)), entry_key(entry("user", long + "c", 0)));
  });

  test("sorted by time, stable for equal times, capped at 500", () => {
    const merged = chatlog_merge(
      [entry("user", "b", 20), entry("user", "a", 10)],
      [entry("assistant", "c", 10), entry("user", "d", 5)],
    );
    assert.deepEqual(merged.map((e) => e.text), ["d", "a", "c", "b"]);
    const many = Array.from({ length: 600 }, (_, i) => entry("user", `m${i}`, i * 700_000));
    const capped = chatlog_merge([], many);
    assert.equal(capped.length, 500);
    assert.equal(capped[0].text, "m100");
  });
});

describe("chat log store", () => {
  function store_with(initial, invoke = async () => null) {
    const storage = memory_storage(initial);
    const writes = [];
    const log = create_chat_log({
      store: safe_storage(storage),
      invoke: async (name, args) => {
        writes.push([name, args]);
        return invoke(name, args);
      },
      now: () => 42,
      session: { signed_in: () => false },
      plain_post: async () => {
        throw new Error("no relay");
      },
      log: () => {},
    });
    return { storage, writes, log };
  }

  test("load keeps valid entries of an array and answers empty otherwise", () => {
    const cases = [
      [undefined, []],
      ["no es json", []],
      ['{"a":1}', []],
      ['[{"role":"user","text":"a","at":1},{"role":"x","text":"b","at":2},7]', [entry("user", "a", 1)]],
    ];
    for (const [text, expected] of cases) {
      const { log } = store_with(text === undefined ? {} : { "historial-chat": text });
      assert.deepEqual(log.chatlog_load(), expected, String(text));
    }
  });

  test("append trims, drops empty texts, marks voice only when set, mirrors the file", async () => {
    const { storage, writes, log } = store_with({});
    log.chatlog_append([
      { role: "user", text: "  hola ", voice: true },
      { role: "assistant", text: "   " },
      { role: "assistant", text: "chau", voice: false },
    ]);
    const stored = storage.getItem("historial-chat");
    assert.deepEqual(JSON.parse(stored), [entry("user", "hola", 42, true), entry("assistant", "chau", 42)]);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(writes, [["chatlog_write", { text: stored }]]);
  });

  test("append leaves out the program's own instructions sent as the person's question", () => {
    const cases = [
      [{ role: "user", text: "(bienvenida) acabamos de conocernos" }, false],
      [{ role: "user", text: " (bienvenida final) cerrá la bienvenida." }, false],
      [{ role: "user", text: "(resultado de tus acciones)\nabrí la planilla" }, false],
      [{ role: "assistant", text: "(bienvenida) es lo que leí" }, true],
      [{ role: "user", text: "(bienvenidas) ¿qué es esto?" }, true],
      [{ role: "user", text: "me dijiste (bienvenida) antes" }, true],
    ];
    for (const [incoming, kept] of cases) {
      const { storage, log } = store_with({});
      log.chatlog_append([incoming]);
      assert.equal(JSON.parse(storage.getItem("historial-chat")).length, kept ? 1 : 0, incoming.text);
    }
  });

  test("a refused storage still reaches the file", async () => {
    const storage = {
      getItem() {
        throw new Error("denied");
      },
      setItem() {
        throw new Error("denied");
      },
    };
    const writes = [];
    const log = create_chat_log({
      store: safe_storage(storage),
      invoke: async (name, args) => writes.push(args.text),
      now: () => 1,
      session: { signed_in: () => false },
      plain_post: async () => null,
      log: () => {},
    });
    log.chatlog_append([{ role: "user", text: "hola" }]);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(JSON.parse(writes[0]), [entry("user", "hola", 1)]);
  });

  test("sync merges the file's copy and the relay's, one run at a time", async () => {
    const storage = memory_storage({ "historial-chat": JSON.stringify([entry("user", "local", 100)]), "chat-sincronizado": "5000000" });
    const posts = [];
    let release;
    const gate = new Promise((resolve) => {
      release = resolve;
    });
    const log = create_chat_log({
      store: safe_storage(storage),
      invoke: async (name) =>
        name === "chatlog_read" ? JSON.stringify([entry("user", "archivo", 50), { bad: true }]) : null,
      now: () => 9_000_000,
      session: { signed_in: () => true },
      plain_post: async (path, body) => {
        posts.push([path, body]);
        await gate;
        return { ok: true, json: async () => ({ entries: [entry("assistant", "relay", 200)] }) };
      },
      log: () => {},
    });
    const first = log.sync_chat_history();
    const second = log.sync_chat_history();
    assert.equal(first, second);
    release();
    await first;
    assert.deepEqual(posts, [["/chat/history", { since: 4_940_000 }]]);
    assert.deepEqual(
      JSON.parse(storage.getItem("historial-chat")).map((e) => e.text),
      ["archivo", "local", "relay"],
    );
    assert.equal(storage.getItem("chat-sincronizado"), "9000000");
  });

  test("chat-voz defaults off", () => {
    const { log, storage } = store_with({});
    assert.equal(log.voice_answers(), false);
    log.set_voice_answers(true);
    assert.equal(storage.getItem("chat-voz"), "1");
    assert.equal(log.voice_answers(), true);
  });
});

test("clean_for_log", () => {
  const cases = [
    ["Hola\n  (contexto de la charla: algo)", "Hola"],
    ["Mirá esto\n(la persona adjuntó \"a.pdf\")", "Mirá esto"],
    ["Te dibujo. [DRAW:casa]<svg/>[/DRAW] Listo.", "Te dibujo. Listo."],
    ["Escribo: [TYPE:hola mundo y sigue", "Escribo:"],
    ["resto del texto[/SHEET_WRITE] Ya está.", "Ya está."],
    ["Señalo [POINT:1,2:acá] y   [CLICK:3,4]  listo", "Señalo y listo"],
    ['{"accion":"x","y":"}"} Hecho.', "Hecho."],
    ['{"accion": "sin cerrar', ""],
    ["{no es json", "{no es json"],
    ["Listo. Si querés, después te lo mando.", "Listo."],
    ["[NOTE:ideas|2] tarjetas [/NOTE]Hecho", "Hecho"],
  ];
  for (const [text, expected] of cases) assert.equal(clean_for_log(text), expected, text);
});

test("day and time labels in es-AR", () => {
  const now = new Date(2024, 5, 12, 10, 0).getTime();
  const cases = [
    [new Date(2024, 5, 12, 0, 5).getTime(), "Hoy"],
    [new Date(2024, 5, 11, 23, 59).getTime(), "Ayer"],
    [new Date(2024, 5, 3, 12, 0).getTime(), "Lunes, 3 de junio"],
    [new Date(2023, 11, 31, 12, 0).getTime(), "Domingo, 31 de diciembre de 2023"],
  ];
  for (const [at, expected] of cases) assert.equal(day_label(at, now), expected);
  assert.equal(time_label(new Date(2024, 5, 12, 7, 5).getTime()), "07:05");
  assert.equal(time_label(new Date(2024, 5, 12, 19, 30).getTime()), "19:30");
  const groups = group_by_day(
    [entry("user", "a", new Date(2024, 5, 11, 9).getTime()), entry("user", "b", new Date(2024, 5, 12, 8).getTime()), entry("user", "c", new Date(2024, 5, 12, 9).getTime())],
    now,
  );
  assert.deepEqual(groups.map((g) => [g.label, g.entries.map((e) => e.text)]), [["Ayer", ["a"]], ["Hoy", ["b", "c"]]]);
});
