// The local clock's rules at fixed times in Buenos Aires: the grammar, the
// realtime tool, the next occurrence of an alarm, the store and the replies.
process.env.TZ = "America/Argentina/Buenos_Aires";

import { test } from "node:test";
import assert from "node:assert/strict";

import {
  ClockStore,
  apply_clock_intent,
  clock_intent_from_tool,
  format_clock,
  next_occurrence,
  parse_clock_intent,
  pill_text,
  ring_text,
  spoken_duration,
} from "../../src/overlay/clock/clock_rules.js";
import { safe_storage } from "../../src/shared/storage.js";
import { memory_storage } from "./support/page_harness.mjs";

// 10 March 2025 at 08:00 in Buenos Aires (UTC-3).
const EIGHT = new Date(2025, 2, 10, 8, 0, 0).getTime();
const at = (days, hour, minute) => new Date(2025, 2, 10 + days, hour, minute, 0).getTime();

test("the time zone is Buenos Aires", () => {
  assert.equal(new Date(EIGHT).toISOString(), "2025-03-10T11:00:00.000Z");
});

test("clock requests and what is not one", () => {
  const cases = [
    ["poné un temporizador de veinte minutos", { type: "timer", ms: 1200000 }],
    ["temporizador de 1,5 horas", { type: "timer", ms: 5400000 }],
    ["temporizador de 2.5 minutos", { type: "timer", ms: 150000 }],
    ["una hora y media de temporizador", { type: "timer", ms: 5400000 }],
    ["temporizador de un cuarto de hora", { type: "timer", ms: 900000 }],
    ["timer de media hora", { type: "timer", ms: 1800000 }],
    ["cuenta regresiva de 2 minutos y cuarto", { type: "timer", ms: 135000 }],
    ["temporizador de treinta y cinco segundos", { type: "timer", ms: 35000 }],
    ["despertame a las siete y media", { type: "alarm", hour: 7, minute: 30, period: null }],
    ["poné una alarma a las 7 de la mañana", { type: "alarm", hour: 7, minute: 0, period: "am" }],
    ["alarma para las 10 de la noche", { type: "alarm", hour: 10, minute: 0, period: "pm" }],
    ["alarma a las 12", { type: "alarm", hour: 12, minute: 0, period: null }],
    ["alarma a las 8:15", { type: "alarm", hour: 8, minute: 15, period: null }],
    ["alarma a las 9 menos cuarto", { type: "alarm", hour: 8, minute: 45, period: null }],
    ["alarma a las 24", { type: "alarm", hour: 0, minute: 0, period: null }],
    ["alarma en 10 minutos", { type: "timer", ms: 600000 }],
    ["cancelá la alarma", { type: "cancel", kind: "alarm" }],
    ["cancelá todos los temporizador", { type: "cancel", kind: "all" }],
    ["pará el cronómetro", { type: "cancel", kind: "stopwatch" }],
    ["para el timer", { type: "cancel", kind: "timer" }],
    ["poné el cronómetro", { type: "stopwatch" }],
    ["cronómetro de 5 minutos", { type: "timer", ms: 300000 }],
    ["¿cuánto falta para la alarma?", { type: "status" }],
    ["cómo va el temporizador", { type: "status" }],
    ["temporizador de 25 horas", { type: "timer", ms: 90000000 }],
    ["cancelá todas las alarmas", null],
    ["cancelá los temporizadores", null],
    ["poné un temporizador", null],
    ["alarma", null],
    ["alarma a las 25", null],
    ["avisame en diez minutos", null],
    ["¿qué hora es en Tokio?", null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parse_clock_intent(text), expected, text);
});

test("the realtime tool's arguments", () => {
  const cases = [
    [{ accion: "temporizador", segundos: 90 }, { type: "timer", ms: 90000 }],
    [{ accion: "temporizador", segundos: 0.0004 }, { type: "timer", ms: 0 }],
    [{ accion: "temporizador", segundos: 0 }, null],
    [{ accion: "temporizador", segundos: "90" }, null],
    [{ accion: "alarma", hora: 7 }, { type: "alarm", hour: 7, minute: 0, period: null }],
    [{ accion: "alarma", hora: 23, minutos: 59 }, { type: "alarm", hour: 23, minute: 59, period: null }],
    [{ accion: "alarma", hora: 24 }, null],
    [{ accion: "alarma", hora: 7.5 }, null],
    [{ accion: "cronometro" }, { type: "stopwatch" }],
    [{ accion: "consultar" }, { type: "status" }],
    [{ accion: "cancelar" }, { type: "cancel", kind: "all" }],
    [{ accion: "cancelar", tipo: "alarma" }, { type: "cancel", kind: "alarm" }],
    [{ accion: "cancelar", tipo: "otra" }, { type: "cancel", kind: "all" }],
    [{ accion: "bailar" }, null],
    [{}, null],
    [null, null],
  ];
  for (const [args, expected] of cases) assert.deepEqual(clock_intent_from_tool(args), expected, JSON.stringify(args));
});

test("next_occurrence: both halves without a period, the earliest after now", () => {
  const cases = [
    [7, 30, null, at(0, 19, 30)],
    [7, 0, "am", at(1, 7, 0)],
    [7, 0, "pm", at(0, 19, 0)],
    [12, 0, null, at(0, 12, 0)],
    [0, 0, null, at(1, 0, 0)],
    [8, 0, null, at(0, 20, 0)],
    [19, 0, "am", at(1, 7, 0)],
    [14, 5, null, at(0, 14, 5)],
  ];
  for (const [hour, minute, period, expected] of cases) {
    assert.equal(new Date(next_occurrence(EIGHT, hour, minute, period)).toString(), new Date(expected).toString());
  }
});

test("the replies, and what the store keeps", () => {
  const storage = memory_storage();
  const store = new ClockStore(safe_storage(storage));
  const reply = (text, now = EIGHT) => apply_clock_intent(store, parse_clock_intent(text), now);
  assert.equal(reply("¿cuánto falta para la alarma?"), "No tenés nada en marcha.");
  assert.equal(reply("poné un temporizador de veinte minutos"), "Listo, temporizador de 20 minutos en marcha.");
  assert.equal(reply("temporizador de 25 horas"), "Un temporizador puede durar hasta 24 horas. Probá con menos tiempo.");
  assert.equal(reply("temporizador de 24 horas"), "Listo, temporizador de 24 horas en marcha.");
  assert.equal(reply("despertame a las siete y media"), "Listo, te aviso a las 19:30.");
  assert.equal(reply("cuánto queda del temporizador", EIGHT + 61000), "Faltan 18 minutos y 59 segundos.");
  assert.equal(reply("cancelá la alarma"), "Listo, cancelé el alarma.");
  assert.equal(reply("poné el cronómetro"), "Listo, cronómetro en marcha.");
  assert.equal(reply("cancelá todos los temporizador"), "Listo, cancelé 3 relojes.");
  assert.equal(reply("cancelá el temporizador"), "No tenías nada en marcha.");
  reply("poné el cronómetro");
  assert.equal(reply("cómo va el cronómetro", EIGHT + 3723000), "El cronómetro lleva 1 hora, 2 minutos y 3 segundos.");
  assert.equal(reply("pará el cronómetro", EIGHT + 3723000), "Listo, paré el cronómetro: llevaba 1 hora, 2 minutos y 3 segundos.");
  reply("alarma a las 9");
  assert.equal(reply("¿cuánto falta para la alarma?"), "Falta 1 hora para la alarma.");
  const saved = JSON.parse(storage.map.get("reloj"));
  assert.equal(saved.items.length, 1);
  assert.deepEqual(Object.keys(saved.items[0]), ["id", "kind", "endsAt", "hour", "minute"]);
  assert.equal(new ClockStore(safe_storage(storage)).items.length, 1, "a reload keeps the items");
});

test("ticking, snoozing and stopping", () => {
  const store = new ClockStore(safe_storage(memory_storage()));
  const a = store.addTimer(60000, EIGHT);
  const b = store.addTimer(90000, EIGHT);
  store.addStopwatch(EIGHT);
  assert.notEqual(a.id, b.id);
  assert.deepEqual(store.tick(EIGHT + 59999), []);
  assert.deepEqual(store.tick(EIGHT + 60000), [a]);
  assert.deepEqual(store.nextToShow(EIGHT + 60000), { item: b, ms: 30000 });
  assert.equal(store.snooze(b.id, 300000, EIGHT), null, "only a ringing item snoozes");
  const again = store.snooze(a.id, 300000, EIGHT + 61000);
  assert.equal(again.endsAt, EIGHT + 361000);
  assert.deepEqual(store.ringing, []);
  store.stop(b.id);
  assert.deepEqual(store.items.map((item) => item.kind), ["stopwatch", "timer"]);
  assert.equal(store.nextToShow(EIGHT + 61000).item, again);
  assert.equal(pill_text(store.nextToShow(EIGHT + 61000)), "⏱ 05:00");
  store.cancel("timer");
  assert.equal(pill_text(store.nextToShow(EIGHT + 3725000)), "▶ 1:02:05");
  assert.equal(pill_text({ item: { kind: "alarm", hour: 7, minute: 5 }, ms: 0 }), "⏰ 7:05");
});

test("texts", () => {
  assert.equal(ring_text({ kind: "timer", totalMs: 60000 }), "¡Se cumplió 1 minuto!");
  assert.equal(ring_text({ kind: "timer", totalMs: 90000 }), "¡Se cumplieron 1 minuto y 30 segundos!");
  assert.equal(ring_text({ kind: "timer", totalMs: 7200000 }), "¡Se cumplieron 2 horas!");
  assert.equal(ring_text({ kind: "alarm", hour: 7, minute: 0 }), "¡Son las 7:00!");
  assert.equal(ring_text({ kind: "stopwatch" }), "");
  assert.equal(spoken_duration(0), "1 segundo");
  assert.equal(spoken_duration(3601000), "1 hora y 1 segundo");
  assert.equal(format_clock(-5), "00:00");
  assert.equal(format_clock(59499), "00:59");
});

test("corrupt stored data loads empty; invalid items are dropped", () => {
  const cases = [
    ["{no es json", 0, 0],
    ['"texto"', 0, 0],
    ['{"items": 5, "ringing": null}', 0, 0],
    [
      JSON.stringify({
        items: [
          { id: "a", kind: "timer", endsAt: 5 },
          { id: 1, kind: "timer", endsAt: 5 },
          { id: "b", kind: "stopwatch" },
          { id: "c", kind: "siesta", endsAt: 5 },
          { id: "d", kind: "alarm", endsAt: "mañana" },
        ],
        ringing: [{ id: "e", kind: "alarm", endsAt: 5, hour: 7, minute: 0 }, null],
      }),
      1,
      1,
    ],
  ];
  for (const [text, items, ringing] of cases) {
    const store = new ClockStore(safe_storage(memory_storage({ reloj: text })));
    assert.deepEqual([store.items.length, store.ringing.length], [items, ringing], text);
  }
  const refusing = { getItem: () => { throw new Error("no"); }, setItem: () => { throw new Error("no"); }, removeItem() {} };
  const store = new ClockStore(safe_storage(refusing));
  assert.ok(store.addTimer(1000, EIGHT), "a refused write is ignored");
});
