import assert from "node:assert/strict";
import { test } from "node:test";

import {
  catalog_view,
  connected_date,
  connected_services,
  connected_state,
  name_of_service,
  typed_label,
} from "../../src/settings/panels/integration_rules.js";

const CATALOG = [
  { slug: "notion", name: "Notion", description: "Notas", categories: ["Productividad"] },
  { slug: "slack", name: "Slack", description: "Mensajes del equipo", categories: [] },
];

test("a service's name: the catalog's, the Google service's, else the slug", () => {
  assert.equal(name_of_service("notion", CATALOG), "Notion");
  assert.equal(name_of_service("sheets", CATALOG), "Google Sheets");
  assert.equal(name_of_service("sheets", null), "Google Sheets");
  assert.equal(name_of_service("trello", CATALOG), "trello");
});

test("connected services in the order of their first connection, with their state", () => {
  const connections = [
    { id: 1, service: "slack" },
    { id: 2, service: "notion" },
    { id: 3, service: "slack" },
  ];
  const services = connected_services(connections);
  assert.deepEqual(
    services.map(({ slug, accounts }) => [slug, accounts.map((a) => a.id)]),
    [
      ["slack", [1, 3]],
      ["notion", [2]],
    ],
  );
  assert.deepEqual(services.map(({ accounts }) => connected_state(accounts)), ["Conectado · 2 cuentas", "Conectado"]);
  assert.deepEqual(connected_services([]), []);
});

test("the connection date is read in UTC and shown as day and short month", () => {
  const cases = [
    ["2026-11-02 23:30:00", "2 nov"],
    ["2026-01-31T00:00:00", "31 ene"],
    ["ayer", "ayer"],
    [null, ""],
  ];
  for (const [text, shown] of cases) assert.equal(connected_date(text), shown, String(text));
});

test("the grid's heading and empty note follow the query", () => {
  const cases = [
    [CATALOG, "", ["notion", "slack"], "Todas las integraciones (2)"],
    [CATALOG, "  ", ["notion", "slack"], "Todas las integraciones (2)"],
    [CATALOG, "equipo", ["slack"], "1 resultado"],
    [CATALOG, "productividad", ["notion"], "1 resultado"],
    [CATALOG, "zzz", [], "0 resultados"],
    [[...CATALOG, { slug: "notas", name: "Notas" }], "not", ["notion", "notas"], "2 resultados"],
    [[], "", [], "Todas las integraciones (0)"],
  ];
  for (const [catalog, query, slugs, heading] of cases) {
    const view = catalog_view(catalog, query);
    assert.deepEqual(view.shown.map((item) => item.slug), slugs, query);
    assert.equal(view.heading, heading, query);
  }
  assert.equal(catalog_view([], "").empty_note, "Todavía no hay integraciones.");
  assert.equal(catalog_view(CATALOG, "zzz").empty_note, "No encontré esa integración.");
});

test("the label editor's field starts empty for the offered choices", () => {
  const cases = [
    ["Personal", ""],
    ["Trabajo", ""],
    ["Club", "Club"],
    ["", ""],
    [null, ""],
    [undefined, ""],
  ];
  for (const [label, field] of cases) assert.equal(typed_label(label), field, String(label));
});
