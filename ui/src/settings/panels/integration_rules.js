// The integrations panel's texts and order that follow rules: a service's
// name, the connected services in the order of their first connection, the
// date an account was connected, and the lines around the catalog's grid.

import { google_services } from "../../shared/changelog.js";
import { catalog_matches } from "../labels.js";

// The catalog's name, else the Google service's, else the slug itself.
export const name_of_service = (slug, catalog) =>
  (catalog ?? []).find((item) => item.slug === slug)?.name ?? google_services.find((s) => s.key === slug)?.name ?? slug;

// One entry per connected service, in the order of its first connection.
export function connected_services(connections) {
  const order = [...new Set(connections.map((c) => c.service))];
  return order.map((slug) => ({ slug, accounts: connections.filter((c) => c.service === slug) }));
}

export const connected_state = (accounts) =>
  accounts.length > 1 ? `Conectado · ${accounts.length} cuentas` : "Conectado";

// The relay writes "2026-11-02 23:30:00" in UTC; shown as day and short
// month, or as it came when it is no date.
const date_format = new Intl.DateTimeFormat("es-AR", { day: "numeric", month: "short", timeZone: "UTC" });
export function connected_date(text) {
  const when = new Date(String(text ?? "").replace(" ", "T") + "Z");
  return Number.isNaN(when.getTime()) ? String(text ?? "") : date_format.format(when);
}

// The catalog's items a query shows, with the heading above them and the
// note that stands in for an empty grid.
export function catalog_view(catalog, query) {
  const wanted = query.trim();
  const shown = wanted ? catalog.filter((item) => catalog_matches(item, wanted)) : catalog;
  return {
    shown,
    heading: wanted
      ? `${shown.length} resultado${shown.length === 1 ? "" : "s"}`
      : `Todas las integraciones (${catalog.length})`,
    empty_note: wanted ? "No encontré esa integración." : "Todavía no hay integraciones.",
  };
}

// The label editor's own field starts empty for the two offered choices.
export const typed_label = (label) => (["Personal", "Trabajo"].includes(label) ? "" : label ?? "");
