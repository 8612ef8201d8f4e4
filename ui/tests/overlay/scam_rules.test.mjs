import { test } from "node:test";
import assert from "node:assert/strict";

import { create_scam_watch, mix_colours, scam_check } from "../../src/overlay/buddy/scam_rules.js";

const URGENT = "el mensaje te apura para que entres o pagues";

test("the scam check on titles and programs", () => {
  const cases = [
    ["C:\\Program Files\\Google\\Chrome\\chrome.exe", "Tu cuenta fue suspendida, ingresá ya - Gmail - Google Chrome", true, URGENT],
    ["msedge.exe", "Banco Galicia: verificá tu cuenta", true, "habla de banco y te pide algo con apuro"],
    ["notepad.exe", "Banco Galicia: verificá tu cuenta", false, ""],
    ["chrome.exe", "Aviso urgente", false, ""],
    ["chrome.exe", "Recetas de empanadas - Google Chrome", false, ""],
    ["/usr/lib/chromium/chromium", "PAGÁ LA DEUDA HOY", true, URGENT],
    ["/usr/lib/firefox-esr/firefox-esr", "Último aviso de Netflix", true, "habla de netflix y te pide algo con apuro"],
    ["/opt/vivaldi/vivaldi-bin", "Movimiento sospechoso en Mercado Pago", true, "habla de mercado pago y te pide algo con apuro"],
    ["/usr/bin/thunderbird", "Ganaste un premio de PayPal", true, "habla de paypal y te pide algo con apuro"],
    ["chrome.exe", "", false, ""],
  ];
  for (const [exe, title, suspicious, reason] of cases) {
    assert.deepEqual(scam_check({ exe, title }), { suspicious, reason }, `${exe}: ${title}`);
  }
  assert.equal(scam_check(null).suspicious, false);
});

test("each title warns once, and two warnings are 10 minutes apart", () => {
  const watch = create_scam_watch();
  const first = { exe: "chrome.exe", title: "Tu cuenta fue suspendida, ingresá acá" };
  const second = { exe: "chrome.exe", title: "Banco Nación: confirmá tus datos" };
  assert.equal(watch.shouldWarn(first, 0).suspicious, true);
  assert.equal(watch.shouldWarn(second, 300000).suspicious, false, "5 minutes later");
  assert.equal(watch.shouldWarn(second, 600000).suspicious, true, "10 minutes later");
  assert.equal(watch.shouldWarn({ ...first, title: "  TU CUENTA FUE SUSPENDIDA, INGRESÁ ACÁ " }, 9e9).suspicious, false);
});

test("colours mixed in script", () => {
  assert.equal(mix_colours("#ffffff", "#000000", 0.5), "#808080");
  assert.equal(mix_colours("#1f6fe0", "#fff3c4", 1), "#1f6fe0");
  assert.equal(mix_colours("#1f6fe0", "#fff3c4", 0), "#fff3c4");
});
