// Files dragged onto the overlay: the drop ring at the island with one pill
// per suitable action, what each action runs (questions, file tasks with a
// progress card, transcriptions), and the one pending attachment of the
// next question with its chip and preview in the text box.

import { element_maker } from "../common/dom.js";
import {
  SILENT_TEXT,
  TOOL_LABELS,
  attachment_note,
  attachment_text as text_with_attachment,
  check_drop_limits,
  choose_drop_actions,
  created_text,
  describe_dropped,
  drop_action,
  error_message,
  file_name,
  make_attachment_image,
  nearest_pill,
  pill_places,
  progress_text,
  scale_to_fit,
  split_shown_actions,
  without_last_extension,
} from "./drop_rules.js";

const LEAVE_MS = 350;
const LIMIT_CARD_MS = 3500;
const FAILURE_CARD_MS = 5000;
const CREATED_CARD_MS = 9000;
const TRANSCRIBED_CARD_MS = 12000;
const BUBBLE_CLEAR_MS = 5000;
const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp)$/i;

const PROMPTS = {
  corporeo: (description, first) =>
    `Quiero hacer una letra corpórea para imprimir en 3D con ${description}. Si no te dije el tamaño o el tipo de luz (frontal, halo o ambas), preguntame solo eso; después armala con [FILE:svg_stl|${first}|{...}] y decime qué archivos quedaron.`,
  analizar: (description) =>
    `Analizá ${description}: decime qué tiene en pocas palabras y si encontrás errores o algo raro.`,
  organizar: (description) =>
    `Ayudame a organizar ${description}. Mirá qué hay, proponeme un orden claro (carpetas por tipo, por fecha o por tema) y esperá a que te diga que sí antes de mover algo con [MOVE]. Nunca borres nada.`,
};

const FILE_TASKS = {
  unir_pdf: ["pdf_merge", "Uniendo los PDFs"],
  separar_pdf: ["pdf_split", "Separando las páginas"],
  achicar_img: ["img_shrink", "Achicando", { max: 1920, calidad: 80 }],
  a_excel: ["csv_xlsx", "Pasando a Excel"],
  a_csv: ["xlsx_csv", "Pasando a CSV"],
  comprimir: ["zip", "Comprimiendo"],
  descomprimir: ["unzip", "Descomprimiendo"],
  sacar_audio: ["extract_audio", "Sacando el audio"],
  gif: ["gif", "Haciendo el GIF", { desde: 0, segundos: 5 }],
};

// A pasted picture as the model gets it: its longer side at most 1600 px,
// JPEG quality 0.85, base64 without the data URL's head.
export async function encode_pasted_image(blob, { window, document }) {
  const image = await window.createImageBitmap(blob);
  const size = scale_to_fit(image.width, image.height);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext("2d").drawImage(image, 0, 0, size.width, size.height);
  image.close?.();
  return { data: canvas.toDataURL("image/jpeg", 0.85).split(",")[1], ...size };
}

// deps: document, window, invoke, relay, clock, frames, overlay, island()
// (the island's cards), text_box() (open_text_box), session, log.
export function create_drops(deps) {
  const { document, window, invoke, relay, clock, overlay, log } = deps;
  const island = () => deps.island();

  let attachment = null;
  let pending_images = [];
  let box = null; // {form, input} of the open text box
  const ring = { entries: [], rest: [], key: null, card: null, chosen: null, dragging: false, leave: null, pills: [] };
  const busy_cards = new Set();

  const element = element_maker(document);

  // ---- result cards ----

  function marquee_text(text, tag = "span") {
    const outer = element(tag, "marquee");
    outer.title = text;
    const inner = element("span", "marquee-inner", text);
    outer.append(inner);
    deps.frames.request(() =>
      deps.frames.request(() => {
        const overflow = inner.scrollWidth - outer.clientWidth;
        if (overflow <= 4) return;
        const period = Math.max(4, (overflow / 40) * 2 + 3);
        outer.classList.add("scrolling");
        outer.style.setProperty("--shift", `-${overflow + 12}px`);
        outer.style.setProperty("--period", `${period}s`);
      }),
    );
    return outer;
  }

  function show_result_card(icon, text, auto_close_ms = 0, ...extra) {
    const look = icon === "⏳" ? "busy" : icon === "⚠️" ? "warn" : "ok";
    const dot = element("span", `result-dot ${look}`);
    const body = marquee_text(text, "span");
    body.classList.add("result-text");
    const card = island().show_island_card([dot, body, ...extra], auto_close_ms, `as-result ${look}`);
    return card;
  }

  function warn(error, ms = FAILURE_CARD_MS) {
    show_result_card("⚠️", error_message(error), ms);
  }

  function folder_button(path) {
    const button = element("button", "result-folder", "Mostrar en la carpeta");
    button.addEventListener("click", () => {
      Promise.resolve(invoke("reveal_path", { path })).catch((error) => log.error("mostrar en la carpeta", error));
    });
    return button;
  }

  // ---- busy cards and file tasks ----

  async function with_busy_card(text, work, tool_label = null) {
    const card = show_result_card("⏳", text + "…", 0);
    const entry = {
      update(event) {
        if (island().shown_card() !== card) return;
        const shown = progress_text(text, tool_label, event);
        if (shown === null) return;
        const target = card.querySelector?.(".marquee-inner");
        if (target) target.textContent = shown;
      },
    };
    busy_cards.add(entry);
    try {
      return await work();
    } finally {
      busy_cards.delete(entry);
    }
  }

  async function run_file_task_with_progress(task, paths, text, options = {}) {
    const created = await with_busy_card(
      text,
      () => invoke("file_task", { task, paths, options }),
      TOOL_LABELS[task] ?? null,
    );
    const list = Array.isArray(created) ? created : [];
    const extra = list.length ? [folder_button(list[0])] : [];
    show_result_card("✅", created_text(list), CREATED_CARD_MS, ...extra);
    return list;
  }

  async function transcribe_one(path) {
    const parts = await invoke("file_task", { task: "audio_parts", paths: [path] });
    const texts = [];
    for (const part of Array.isArray(parts) ? parts : []) {
      const data = await invoke("read_base64", { path: part });
      const bytes = Uint8Array.from(atob(String(data ?? "")), (c) => c.charCodeAt(0));
      const form = new FormData();
      form.append("audio", new Blob([bytes], { type: "audio/mpeg" }), "parte.mp3");
      const response = await relay.relay_fetch("/transcribe", { method: "POST", body: form });
      const body = await response.json().catch(() => ({}));
      const said = typeof body?.text === "string" ? body.text.trim() : "";
      if (said) texts.push(said);
    }
    const text = texts.length ? texts.join("\n\n") : SILENT_TEXT;
    try {
      await invoke("file_task", {
        task: "write_txt",
        paths: [path],
        options: { nombre: `${without_last_extension(file_name(path))} (transcripción)`, texto: text },
      });
    } catch (error) {
      log.error("transcripción", error);
    }
    return text;
  }

  async function transcribe_files(paths) {
    const pieces = [];
    for (const path of paths) {
      const text = await transcribe_one(path);
      pieces.push(paths.length > 1 ? `${file_name(path)}:\n${text}` : text);
    }
    return pieces.join("\n\n");
  }

  // ---- the attachment ----

  function say_attached(name) {
    overlay.show_bubble(`📎 ${name}: preguntame con la voz o escribime`);
    clock.set_timeout(() => {
      if (overlay.o.state === "idle" && String(overlay.o.bubble_text ?? "").startsWith("📎")) overlay.show_bubble(null);
    }, BUBBLE_CLEAR_MS);
  }

  async function image_attachment(path, name) {
    const [data, width, height] = await invoke("image_for_claude", { path });
    return make_attachment_image(data, width, height, name);
  }

  function set_attachment(next) {
    attachment = next;
    render_attachment();
  }

  async function attach_file(path) {
    const name = file_name(path);
    const next = IMAGE_EXT.test(path) ? { name, image: await image_attachment(path, name) } : { name, path };
    deps.text_box().open_text_box();
    set_attachment(next);
    say_attached(name);
  }

  async function attach_dropped_items(entries) {
    const images = [];
    for (const entry of entries.filter((e) => e.category === "imagen").slice(0, 4)) {
      images.push(await image_attachment(entry.path, entry.name));
    }
    const name = describe_dropped(entries);
    deps.text_box().open_text_box();
    set_attachment({ name, note: attachment_note(entries), images });
    say_attached(name);
  }

  async function paste_image(event) {
    if (!box) return;
    const files = [...(event.clipboardData?.files ?? [])];
    const file = files.find((f) => String(f.type).startsWith("image/"));
    if (!file) return;
    event.preventDefault();
    try {
      const { data, width, height } = await encode_pasted_image(file, { window, document });
      set_attachment({ name: "imagen pegada", image: make_attachment_image(data, width, height, "imagen pegada") });
    } catch (error) {
      log.error("imagen pegada", error);
    }
  }

  function take_attachment() {
    const taken = attachment;
    set_attachment(null);
    return taken;
  }

  function remove_attachment() {
    set_attachment(null);
  }

  // The chip (and the preview of a single image) at the start of the open box.
  function render_attachment() {
    if (!box) return;
    box.form.querySelectorAll(".attach-chip, .attach-preview").forEach((node) => node.remove());
    box.input.placeholder = attachment ? "¿Qué querés saber de esto?" : box.placeholder;
    if (!attachment) return;
    const chip = element("button", "attach-chip", "📎 " + attachment.name);
    chip.type = "button";
    chip.title = "Tocá para sacarlo";
    chip.addEventListener("click", remove_attachment);
    const shown = [chip];
    if (attachment.image) {
      const preview = element("span", "attach-preview");
      const img = element("img");
      img.src = "data:image/jpeg;base64," + attachment.image.data;
      img.title = attachment.name || "imagen";
      const remove = element("button", "attach-remove", "✕");
      remove.type = "button";
      remove.title = "Sacar";
      remove.addEventListener("click", remove_attachment);
      preview.append(img, remove);
      shown.push(preview);
    }
    box.form.prepend(...shown);
  }

  // ---- the drop ring ----

  function ring_shown() {
    return ring.card !== null && island().shown_card() === ring.card;
  }

  async function show_drop_ring(paths) {
    const key = paths.join("|");
    if (ring_shown() && key === ring.key) return;
    ring.key = key;
    let entries = [];
    try {
      entries = (await invoke("register_dropped", { paths, deep: false })) ?? [];
    } catch (error) {
      log.error("registrar lo soltado", error);
    }
    if (!ring.dragging || !Array.isArray(entries) || entries.length === 0) return;
    ring.entries = entries;
    const { shown, rest } = split_shown_actions(choose_drop_actions(entries));
    ring.rest = rest;
    ring.chosen = null;
    const body = element("div", "drop-ring");
    const places = pill_places(shown.length);
    ring.pills = shown.map((id, i) => {
      const pill = element("div", "drop-pill", drop_action(id).label);
      pill.dataset.action = id;
      pill.style.left = `${places[i].x}%`;
      pill.style.top = `${places[i].y}%`;
      pill.style.animationDelay = `${190 + 40 * i}ms`;
      return pill;
    });
    const ellipse = element("div", "drop-ellipse");
    const centre = element("div", "drop-centre");
    const sign = element("div", "drop-sign", entries.length > 1 ? String(entries.length) : "");
    const description = marquee_text(describe_dropped(entries), "div");
    description.classList.add("drop-description");
    const limit = check_drop_limits(entries);
    centre.append(sign, description, element("div", "drop-hint", limit ?? "Soltalo en lo que quieras"));
    body.append(ellipse, centre, ...ring.pills);
    ring.card = island().show_island_card([body], 0, "as-drop");
  }

  function hover_drop_pill(position) {
    if (!ring_shown() || !ring.pills.length) return;
    const rect = (node) => {
      const r = node.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const centres = ring.pills.map((pill) => {
      const r = rect(pill);
      return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 };
    });
    const centre = ring.card.querySelector(".drop-centre");
    const chosen = nearest_pill(position, centres, rect(ring.card), centre ? rect(centre) : null);
    ring.pills.forEach((pill, i) => pill.classList.toggle("on", i === chosen));
    ring.chosen = chosen >= 0 ? ring.pills[chosen].dataset.action : null;
  }

  function close_ring() {
    if (ring_shown()) island().close_island_card();
    ring.card = null;
    ring.key = null;
  }

  const position_of = (payload) => {
    const ratio = window.devicePixelRatio || 1;
    return { x: Number(payload?.position?.x ?? 0) / ratio, y: Number(payload?.position?.y ?? 0) / ratio };
  };

  function cancel_leave() {
    if (ring.leave !== null) clock.clear_timeout(ring.leave);
    ring.leave = null;
  }

  async function on_drag_enter(payload) {
    if (!deps.session.signed_in()) return;
    cancel_leave();
    ring.dragging = true;
    island().close_home?.();
    await show_drop_ring(Array.isArray(payload?.paths) ? payload.paths : []);
    hover_drop_pill(position_of(payload));
  }

  function on_drag_over(payload) {
    if (!deps.session.signed_in()) return;
    cancel_leave();
    hover_drop_pill(position_of(payload));
  }

  function on_drag_leave() {
    if (!deps.session.signed_in()) return;
    cancel_leave();
    ring.leave = clock.set_timeout(() => {
      ring.leave = null;
      ring.dragging = false;
      close_ring();
    }, LEAVE_MS);
  }

  async function on_drag_drop(payload) {
    if (!deps.session.signed_in()) return;
    cancel_leave();
    ring.dragging = false;
    hover_drop_pill(position_of(payload));
    const id = ring_shown() ? ring.chosen : null;
    const entries = ring.entries;
    ring.card = null;
    ring.key = null;
    ring.entries = [];
    if (!id || entries.length === 0) {
      island().close_island_card();
      return;
    }
    const limit = check_drop_limits(entries);
    if (limit) {
      show_result_card("⚠️", limit, LIMIT_CARD_MS);
      return;
    }
    try {
      await run_drop_action(id, entries, ring.rest);
    } catch (error) {
      log.error("acción de lo soltado", error);
      warn(error);
    }
  }

  // ---- the actions ----

  function menu_card(title, description, buttons) {
    const head = element("div", "menu-head");
    if (description) head.append(marquee_text(description, "b"));
    head.append(element("span", "menu-title", title));
    const close = element("button", "menu-close", "Cerrar");
    close.addEventListener("click", () => island().close_island_card());
    const list = element("div", "menu-buttons");
    list.append(...buttons);
    const card = island().show_island_card([head, list, close], 0, "clickable as-menu");
    overlay.o.click_through_known = true;
    Promise.resolve(invoke("set_click_through", { enabled: false })).catch(() => {});
    return card;
  }

  function more_menu(entries, rest) {
    const buttons = rest.map((id) => {
      const action = drop_action(id);
      const button = element("button", "menu-action", action.label);
      button.title = action.hint;
      button.addEventListener("click", () => {
        run_drop_action(id, entries, []).catch((error) => warn(error));
      });
      return button;
    });
    menu_card("¿Qué hago?", describe_dropped(entries), buttons);
  }

  function format_menu(paths) {
    const buttons = ["png", "jpg", "webp"].map((format) => {
      const button = element("button", "menu-action", format.toUpperCase());
      button.addEventListener("click", () => {
        run_file_task_with_progress("img_convert", paths, "Pasando a " + format.toUpperCase(), { formato: format }).catch(
          (error) => warn(error),
        );
      });
      return button;
    });
    menu_card("¿A qué formato?", null, buttons);
  }

  async function run_drop_action(id, entries_in, rest = []) {
    let entries = entries_in;
    if (["preguntar", "analizar", "organizar"].includes(id) && entries.some((e) => e.is_dir && !e.folder)) {
      try {
        const deep = await invoke("register_dropped", { paths: entries.map((e) => e.path), deep: true });
        if (Array.isArray(deep) && deep.length) entries = deep;
      } catch (error) {
        log.error("registrar lo soltado", error);
      }
    }
    const paths = entries.map((entry) => entry.path);
    const description = describe_dropped(entries);
    const ask = (prompt) => {
      island().close_island_card();
      return overlay.run_typed_request(prompt + "\n" + attachment_note(entries));
    };
    if (FILE_TASKS[id]) {
      const [task, text, options] = FILE_TASKS[id];
      return run_file_task_with_progress(task, paths, text, options ?? {});
    }
    switch (id) {
      case "preguntar":
        if (entries.length === 1 && !entries[0].is_dir) return attach_file(entries[0].path);
        return attach_dropped_items(entries);
      case "ver": {
        const images = entries.filter((entry) => entry.category === "imagen").map((entry) => entry.path);
        return island().open_image_viewer?.(images[0], images);
      }
      case "corporeo":
        return ask(PROMPTS.corporeo(description, paths[0]));
      case "analizar":
      case "organizar":
        return ask(PROMPTS[id](description));
      case "transcribir": {
        const text = await with_busy_card("Pasando a texto", () => transcribe_files(paths), TOOL_LABELS.audio_parts);
        const words = text.split(/\s+/).filter(Boolean).length;
        const summary = element("button", "result-action", "Resumir");
        summary.addEventListener("click", () => {
          island().close_island_card();
          overlay.run_typed_request(summary_prompt(description, text));
        });
        show_result_card(
          "✅",
          `Listo: lo guardé en un .txt al lado (${words} palabras)`,
          TRANSCRIBED_CARD_MS,
          summary,
          folder_button(paths[0]),
        );
        return;
      }
      case "resumir_audio": {
        const text = await with_busy_card("Escuchando", () => transcribe_files(paths), TOOL_LABELS.audio_parts);
        island().close_island_card();
        return overlay.run_typed_request(summary_prompt(description, text));
      }
      case "a_pdf":
        return entries.every((entry) => entry.category === "imagen")
          ? run_file_task_with_progress("img_pdf", paths, "Armando el PDF")
          : run_file_task_with_progress("office_pdf", paths, "Pasando a PDF");
      case "convertir_img":
        return format_menu(paths);
      case "calendario":
        island().close_island_card();
        for (const path of paths) {
          try {
            await invoke("open_target", { target: path });
          } catch (error) {
            log.error("calendario", error);
          }
        }
        return;
      case "mas":
        return more_menu(entries, rest);
      default:
        throw new Error(`acción desconocida: ${id}`);
    }
  }

  function summary_prompt(description, text) {
    return (
      `Resumime en pocas palabras lo importante de esto que se dijo en ${description}:\n` + text.slice(0, 20000)
    );
  }

  return {
    // The question's text with the pending attachment, which it takes; its
    // images go with the next request's first step.
    attachment_text(question, taken = undefined) {
      const used = taken === undefined ? take_attachment() : taken;
      const { text, images } = text_with_attachment(question, used);
      pending_images = images;
      return text;
    },
    take_attachment,
    pending_attachment: () => attachment,
    dragging: () => ring.dragging,
    take_pending_images() {
      const images = pending_images;
      pending_images = [];
      return images;
    },
    bind_box(next) {
      box = next ? { ...next, placeholder: next.input.placeholder } : null;
      render_attachment();
    },
    paste_image,
    transcribe_files,
    attach_file,
    attach_dropped_items,
    run_drop_action,
    run_file_task_with_progress,
    with_busy_card,
    show_result_card,
    marquee_text,
    show_drop_ring,
    hover_drop_pill,
    handlers: {
      "drag-enter": on_drag_enter,
      "drag-over": on_drag_over,
      "drag-leave": on_drag_leave,
      "drag-drop": on_drag_drop,
      "tool-progress": (event) => {
        for (const card of busy_cards) card.update(event);
      },
    },
  };
}
