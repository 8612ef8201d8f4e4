// The release notes panel: this version, its date and what is new in it.

import { release_notes } from "../../shared/changelog.js";

export function create_novedades_panel(ctx) {
  const { h } = ctx;
  const { row } = ctx.controls;

  const section = h(
    "section",
    {},
    row("Versión " + release_notes.version, release_notes.date, null),
    release_notes.items.map((item) => row(item.title, item.text, null)),
  );
  return { section };
}
