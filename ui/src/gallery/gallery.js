// The gallery page: the saved visuals in a grid with a filter by kind,
// reopening on the screen, a two-step delete and the folder that holds them.

export const KIND_LABELS = { scene: "Modelo 3D", render: "Imagen", draw: "Dibujo" };

const EMPTY_OF_KIND = "No hay nada de este tipo todavía.";
const EMPTY =
  "Todavía no guardaste nada. Cuando el asistente te muestre un dibujo, una imagen o un modelo 3D, tocá Guardar en su ventana.";

const created_format = new Intl.DateTimeFormat("es-AR", {
  day: "numeric",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

function error_text(error) {
  if (typeof error === "string") return error;
  return String(error?.message ?? error);
}

// deps: document, invoke(name, args), listen(event, handler).
export function start_gallery({ document, invoke, listen }) {
  const grid = document.querySelector(".grid");
  const chips = [...document.querySelectorAll(".chips button")];
  let items = [];
  let filter = "";
  let armed = null;
  // Error lines under tiles, by item id, until the next load.
  const errors = new Map();

  const element = (tag, props = {}, ...children) => {
    const made = document.createElement(tag);
    Object.assign(made, props);
    made.append(...children);
    return made;
  };

  function tile(item) {
    const label = KIND_LABELS[item.kind] ?? item.kind;
    const picture = item.thumbnail
      ? element("img", { src: item.thumbnail, alt: "" })
      : element("span", { className: "no-thumb" }, label);
    const open = element(
      "button",
      { type: "button", className: "open", title: `Abrir "${item.title}"` },
      element("span", { className: "thumb" }, picture),
      element("strong", { className: "title" }, item.title),
      // The kind's badge by the date: over the picture it would hide a
      // corner of the drawing.
      element(
        "span",
        { className: "when" },
        element("span", { className: "badge" }, label),
        element("span", { className: "date" }, created_format.format(new Date(item.createdAt * 1000))),
      ),
    );
    open.addEventListener("click", () => {
      invoke("open_saved", { id: item.id }).catch((error) => show_error(item.id, error));
    });
    const is_armed = armed === item.id;
    const remove = element(
      "button",
      { type: "button", className: is_armed ? "delete confirming" : "delete" },
      is_armed ? "¿Borrar? Tocá de nuevo" : "Borrar",
    );
    remove.addEventListener("click", () => {
      if (armed !== item.id) {
        armed = item.id;
        draw();
        return;
      }
      armed = null;
      draw();
      invoke("delete_saved", { id: item.id }).catch((error) => show_error(item.id, error));
    });
    const box = element("article", { className: "tile" }, open, remove);
    box.dataset.id = item.id;
    if (errors.has(item.id)) box.append(element("p", { className: "error" }, errors.get(item.id)));
    return box;
  }

  function show_error(id, error) {
    errors.set(id, error_text(error));
    draw();
  }

  function draw() {
    const shown = items.filter((item) => !filter || item.kind === filter);
    if (shown.length === 0) {
      grid.replaceChildren(element("p", { className: "empty" }, items.length > 0 ? EMPTY_OF_KIND : EMPTY));
      return;
    }
    grid.replaceChildren(...shown.map(tile));
  }

  async function load() {
    try {
      const answer = await invoke("list_saved", {});
      items = Array.isArray(answer) ? answer : [];
      errors.clear();
      draw();
    } catch {
      // The grid stays as it was.
    }
  }

  for (const chip of chips) {
    chip.addEventListener("click", () => {
      filter = chip.dataset.kind;
      for (const other of chips) other.setAttribute("aria-pressed", String(other === chip));
      draw();
    });
  }
  document.querySelector(".folder").addEventListener("click", () => {
    invoke("reveal_gallery_folder", {}).catch(() => {});
  });

  const ready = Promise.resolve(listen("gallery-changed", () => load())).catch(() => {});
  return ready.then(load);
}
