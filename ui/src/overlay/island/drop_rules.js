// What the drop ring offers for the dragged files and how the next question
// names them: the action table, the rules that pick actions, the
// description, sizes, the note for the model, the limits and the text a
// question takes with its attachment. No DOM here.

export const drop_actions = [
  { id: "preguntar", label: "Preguntar", hint: "Lo adjunto y me preguntás lo que quieras" },
  { id: "analizar", label: "Analizar", hint: "Lo leo y te digo qué tiene o si hay errores" },
  { id: "ver", label: "Ver", hint: "Lo abro en grande acá en la isla" },
  { id: "organizar", label: "Organizar", hint: "Te propongo cómo ordenarlo y lo hago si aceptás" },
  { id: "transcribir", label: "Transcribir", hint: "Paso a texto lo que se dice" },
  { id: "resumir_audio", label: "Resumir", hint: "Lo escucho y te cuento lo importante" },
  { id: "a_pdf", label: "A PDF", hint: "Hago un PDF al lado del original" },
  { id: "unir_pdf", label: "Unir PDFs", hint: "Los junto en un solo PDF" },
  { id: "separar_pdf", label: "Separar", hint: "Una página por archivo" },
  { id: "convertir_img", label: "Convertir", hint: "A PNG, JPG o WEBP" },
  { id: "achicar_img", label: "Achicar", hint: "Más liviana para mandar por mail o WhatsApp" },
  { id: "a_excel", label: "A Excel", hint: "Lo paso a una planilla de Excel" },
  { id: "a_csv", label: "A CSV", hint: "Cada hoja a un archivo CSV" },
  { id: "comprimir", label: "Comprimir", hint: "Un .zip con todo" },
  { id: "descomprimir", label: "Descomprimir", hint: "Lo saco en una carpeta al lado" },
  { id: "sacar_audio", label: "Sacar audio", hint: "El sonido del video en un MP3" },
  { id: "gif", label: "Hacer GIF", hint: "Los primeros segundos en un GIF" },
  { id: "calendario", label: "Al calendario", hint: "Lo agrego a tu calendario" },
  { id: "corporeo", label: "Letra 3D", hint: "Letra corpórea en STL para imprimir en 3D" },
  { id: "mas", label: "Más…", hint: "Más opciones" },
];

export function drop_action(id) {
  return drop_actions.find((action) => action.id === id) ?? null;
}

const READABLE = new Set([
  "texto",
  "datos",
  "planilla",
  "documento",
  "pdf",
  "presentacion",
  "codigo",
  "correo",
  "comprimido",
  "contacto",
  "calendario",
  "carpeta",
]);

export function choose_drop_actions(entries) {
  const categories = entries.map((entry) => entry.category);
  const all = (category) => categories.length > 0 && categories.every((c) => c === category);
  const any = (test) => categories.some(test);
  const several = entries.length > 1;
  const ids = ["preguntar"];
  if (all("imagen") && entries.every((entry) => entry.ext === "svg")) {
    if (!several) ids.push("corporeo");
  } else if (all("imagen")) {
    ids.push("ver", "convertir_img", "achicar_img", "a_pdf");
  } else if (all("audio")) {
    ids.push("transcribir", "resumir_audio");
  } else if (all("video")) {
    ids.push("transcribir", "sacar_audio", "gif");
  } else if (all("pdf")) {
    ids.push("analizar", several ? "unir_pdf" : "separar_pdf");
  } else if (all("comprimido")) {
    ids.push("analizar", "descomprimir");
  } else if (all("calendario")) {
    ids.push("calendario", "analizar");
  } else if (all("carpeta")) {
    ids.push("analizar", "organizar", "comprimir");
    if (entries.some((entry) => (entry.folder?.by_category?.pdf ?? 0) >= 1)) ids.push("unir_pdf");
  } else {
    if (any((c) => READABLE.has(c))) ids.push("analizar");
    if (categories.every((c) => c === "documento" || c === "planilla" || c === "presentacion")) ids.push("a_pdf");
    if (all("datos") && entries.every((entry) => entry.ext === "csv" || entry.ext === "tsv")) ids.push("a_excel");
    if (all("planilla")) ids.push("a_csv");
    if (any((c) => c === "audio" || c === "video")) ids.push("transcribir");
  }
  if (several && !ids.includes("organizar")) ids.push("organizar");
  if ((several || any((c) => c === "carpeta")) && !ids.includes("comprimir")) ids.push("comprimir");
  return ids;
}

export function split_shown_actions(ids) {
  if (ids.length <= 5) return { shown: [...ids], rest: [] };
  return { shown: [...ids.slice(0, 4), "mas"], rest: ids.slice(4) };
}

const WORDS = {
  carpeta: ["carpeta", "carpetas"],
  imagen: ["imagen", "imágenes"],
  pdf: ["PDF", "PDFs"],
  audio: ["audio", "audios"],
  video: ["video", "videos"],
  planilla: ["planilla", "planillas"],
  documento: ["documento", "documentos"],
  presentacion: ["presentación", "presentaciones"],
  comprimido: ["comprimido", "comprimidos"],
};

export function join_with_y(parts) {
  if (parts.length <= 1) return parts.join("");
  return parts.slice(0, -1).join(", ") + " y " + parts[parts.length - 1];
}

export function describe_dropped(entries) {
  if (entries.length === 1) return entries[0].name;
  const counts = new Map();
  for (const entry of entries) {
    const key = WORDS[entry.category] ? entry.category : "otro";
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const groups = [...counts].map(([key, n]) => {
    const [one, many] = WORDS[key] ?? ["archivo", "archivos"];
    return `${n} ${n === 1 ? one : many}`;
  });
  return join_with_y(groups);
}

export function format_size(bytes) {
  if (bytes > 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

function entry_line(entry) {
  const folder = entry.is_dir ? entry.folder : null;
  if (!folder) {
    return `- ${entry.path} (${entry.category}, ${format_size(entry.bytes ?? 0)}): leelo con [READ:${entry.path}] si hace falta`;
  }
  const counts = Object.entries(folder.by_category ?? {}).map(([category, n]) => `${n} ${category}`);
  return (
    `- carpeta ${entry.path}: ${folder.files} archivos en ${folder.folders} subcarpetas ` +
    `(${counts.length ? counts.join(", ") : "vacía"}; ${format_size(folder.bytes ?? 0)})` +
    (folder.truncated ? " (es enorme: conté solo una parte)" : "") +
    ". algunos: " +
    (folder.sample ?? []).slice(0, 25).join(" · ") +
    ". para ver más usá [LIST:ruta] y para leer uno [READ:ruta]"
  );
}

export function attachment_note(entries) {
  return "(la persona adjuntó " + describe_dropped(entries) + ":\n" + entries.map(entry_line).join("\n") + ")";
}

export const TOO_MANY_TEXT = "Son muchos: soltá hasta 20 de una.";
export const TOO_HEAVY_TEXT = "Es mucho peso de una vez (más de 200 MB): probá con menos.";

export function check_drop_limits(entries) {
  if (entries.length > 20) return TOO_MANY_TEXT;
  const bytes = entries.filter((entry) => !entry.is_dir).reduce((sum, entry) => sum + (entry.bytes ?? 0), 0);
  if (bytes > 209715200) return TOO_HEAVY_TEXT;
  return null;
}

// The question's text with its attachment and the images it sends; with no
// attachment the question and no images.
export function attachment_text(question, attachment) {
  if (!attachment) return { text: question, images: [] };
  if (attachment.note !== undefined) {
    const images = attachment.images ?? [];
    const tail = images.length ? "\n(las imágenes adjuntas son las últimas del mensaje)" : "";
    return { text: question + "\n" + attachment.note + tail, images };
  }
  if (attachment.path !== undefined) {
    return {
      text: `${question}\n(la persona adjuntó el archivo ${attachment.path}: leelo con [READ:${attachment.path}] para responder)`,
      images: [],
    };
  }
  return { text: question + "\n(la persona adjuntó una imagen: es la última del mensaje)", images: [attachment.image] };
}

export function make_attachment_image(data, width, height, name) {
  return {
    data,
    width,
    height,
    label: "imagen que adjuntó la persona: " + name,
    is_cursor_screen: false,
    monitor_x: 0,
    monitor_y: 0,
    image_to_overlay: 0,
    offset_x: 0,
    offset_y: 0,
    scale: 1,
  };
}

// Pill centres in percent of the ring card.
export function pill_places(n) {
  if (n === 1) return [{ x: 50, y: 18 }];
  if (n === 2) {
    return [
      { x: 18, y: 50 },
      { x: 82, y: 50 },
    ];
  }
  return Array.from({ length: n }, (_, i) => {
    const angle = ((-90 + (360 * (i + 0.5)) / n) * Math.PI) / 180;
    return { x: 50 + 36 * Math.cos(angle), y: 50 + 37 * Math.sin(angle) };
  });
}

export const HOVER_PILL_PX = 70;

// The pill a point chooses: the nearest, when within 70 px of its centre or
// when the point is inside the card but outside its centre block. pills:
// [{x, y}] centres; card and centre: rectangles {left, top, right, bottom}.
export function nearest_pill(point, pills, card, centre) {
  let best = -1;
  let best_distance = Infinity;
  pills.forEach((pill, i) => {
    const distance = Math.hypot(pill.x - point.x, pill.y - point.y);
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  });
  if (best < 0) return -1;
  const inside = (rect) =>
    rect && point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
  if (best_distance < HOVER_PILL_PX || (inside(card) && !inside(centre))) return best;
  return -1;
}

// The download progress a busy card shows: only its own tool's, and the
// busy text again once it is complete.
export const TOOL_LABELS = {
  extract_audio: "audio y video",
  gif: "audio y video",
  frame: "audio y video",
  audio_parts: "audio y video",
  remove_bg: "quitar fondos",
};

export function progress_text(busy_text, tool_label, event) {
  if (!tool_label || !event || event.label !== tool_label) return null;
  const p = event.total ? Math.round((event.done / event.total) * 100) : 0;
  if (p >= 100) return busy_text + "…";
  return `La primera vez bajo lo necesario para ${event.label}: ${p}%`;
}

export function error_message(error) {
  const text = typeof error === "string" ? error : String(error?.message ?? error);
  return text.replace(/^Error: /, "");
}

export function file_name(path) {
  return String(path).split(/[\\/]/).pop();
}

export function created_text(paths) {
  if (paths.length === 1) return "Listo: " + file_name(paths[0]);
  const names = paths.slice(0, 3).map(file_name).join(", ") + (paths.length > 3 ? ` y ${paths.length - 3} más` : "");
  return `Listo: ${paths.length} archivos (${names})`;
}

export function without_last_extension(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export const SILENT_TEXT = "(no se escucha nada que se pueda pasar a texto)";

export function scale_to_fit(width, height, longest = 1600) {
  const factor = Math.min(1, longest / Math.max(width, height));
  return { width: Math.round(width * factor), height: Math.round(height * factor) };
}
