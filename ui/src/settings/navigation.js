// The settings page's navigation: the panels under their group headings,
// and showing one panel with its title and subtitle.

export const PANELS = [
  { id: "cuenta", label: "Cuenta", group: "General", subtitle: "Tu sesión y tu cuenta de Velko." },
  {
    id: "integraciones",
    label: "Integraciones",
    group: "General",
    subtitle: "Conectá tus cuentas y Velko trabaja con ellas por vos.",
  },
  { id: "general", label: "General", group: "General", subtitle: "Cómo me comporto en tu compu." },
  { id: "voz", label: "Voz", group: "Asistente", subtitle: "Elegí cómo sueno. Tocá ▶ para escuchar." },
  { id: "micro", label: "Micrófono", group: "Asistente", subtitle: "Probá que te escucho bien." },
  { id: "atajos", label: "Atajos", group: "Asistente", subtitle: "Las teclas para hablarme." },
  { id: "memoria", label: "Memoria", group: "Asistente", subtitle: "Lo que sé de vos para ayudarte mejor." },
  { id: "cursor", label: "Puntero", group: "Asistente", subtitle: "Cómo me ves al lado del mouse." },
  { id: "labs", label: "Labs", group: "Más", subtitle: "Funciones en prueba, solo para algunas personas." },
  { id: "novedades", label: "Novedades", group: "Más", subtitle: "Lo nuevo de esta versión." },
  { id: "ayuda", label: "Ayuda", group: "Más", subtitle: "Lo guardado, problemas y el tour." },
];

// panels: id -> { section, on_show?, on_pick? }; `on_show` runs each time
// the panel is shown, `on_pick` when the person (or "abrir-panel") picks it.
export function create_navigation({ h, $, state }, panels) {
  const nav = $(".nav");
  const nav_entries = new Map();

  function build_nav() {
    let group = null;
    for (const panel of PANELS) {
      if (panel.group !== group) {
        group = panel.group;
        nav.append(h("div", { class: "group" }, group));
      }
      const entry = h("button", { type: "button", class: "nav-entry", on: { click: () => pick(panel.id) } }, panel.label);
      entry.dataset.panel = panel.id;
      if (panel.id === "labs") entry.hidden = true;
      nav_entries.set(panel.id, entry);
      nav.append(entry);
    }
  }

  function pick(id) {
    show_panel(id);
    panels[id]?.on_pick?.();
  }

  function show_panel(id) {
    const panel = PANELS.find((p) => p.id === id);
    if (!panel) return;
    state.panel = id;
    for (const [key, entry] of nav_entries) entry.classList.toggle("current", key === id);
    for (const [key, { section }] of Object.entries(panels)) section.hidden = key !== id;
    $(".title").textContent = panel.label;
    $(".subtitle").textContent = panel.subtitle;
    panels[id].on_show?.();
  }

  // The navigation and every panel's section, in the panels' order.
  function build() {
    build_nav();
    $(".sections").append(...PANELS.map((p) => panels[p.id].section));
    for (const [id, { section }] of Object.entries(panels)) section.dataset.panel = id;
  }

  const show_labs = (shown) => {
    nav_entries.get("labs").hidden = !shown;
  };

  return { build, pick, show_panel, show_labs, is_panel: (id) => PANELS.some((p) => p.id === id) };
}
