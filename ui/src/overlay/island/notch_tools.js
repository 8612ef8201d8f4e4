// The tool buttons the notch carries while it peeks: settings, saved items,
// a problem report and the text box, each a line icon, its word and its
// tooltip. What a click does is the island's business (`on_tool`).

// 24 x 24 line drawings, stroked in the text colour.
const ICONS = {
  settings:
    '<circle cx="12" cy="12" r="3.2"/><path d="M12 2.8v2.6M12 18.6v2.6M2.8 12h2.6M18.6 12h2.6M5.5 5.5l1.8 1.8M16.7 16.7l1.8 1.8M5.5 18.5l1.8-1.8M16.7 7.3l1.8-1.8"/>',
  gallery: '<rect x="3.5" y="4.5" width="17" height="15" rx="2.5"/><path d="M3.5 16l5-5 4 4 3-3 5 5"/><circle cx="15.5" cy="9" r="1.4"/>',
  report: '<path d="M5 21V4M5 4h11l-2 4 2 4H5"/>',
  type: '<rect x="2.5" y="6.5" width="19" height="11" rx="2.5"/><path d="M6 10h1M9.5 10h1M13 10h1M16.5 10h1M7 14h10"/>',
};

export const NOTCH_TOOLS = [
  { key: "settings", word: "Ajustes", tooltip: "Configuración" },
  { key: "gallery", word: "Guardados", tooltip: "Guardados" },
  { key: "report", word: "Reportar", tooltip: "Contanos si algo anduvo mal" },
  { key: "type", word: "Escribir", tooltip: "Escribir (Ctrl dos veces)" },
];

// The row of buttons; on_tool(key) runs on a click.
export function build_notch_tools(document, on_tool) {
  const row = document.createElement("div");
  row.className = "notch-tools";
  for (const tool of NOTCH_TOOLS) {
    const made = document.createElement("button");
    made.type = "button";
    made.className = "notch-tool";
    made.dataset.tool = tool.key;
    made.title = tool.tooltip;
    made.innerHTML = `<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${ICONS[tool.key]}</svg>`;
    made.append(document.createElement("span"));
    made.lastChild.textContent = tool.word;
    made.addEventListener("click", (event) => {
      event.stopPropagation();
      on_tool(tool.key);
    });
    row.append(made);
  }
  return row;
}
