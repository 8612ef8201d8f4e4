import { test } from "node:test";
import assert from "node:assert/strict";

import {
  attachment_note,
  attachment_text,
  check_drop_limits,
  choose_drop_actions,
  describe_dropped,
  format_size,
  nearest_pill,
  progress_text,
  split_shown_actions,
} from "../../src/overlay/island/drop_rules.js";

const MB = 1048576;
const file = (name, category, extra = {}) => ({
  path: "/home/ana/" + name,
  name,
  is_dir: false,
  ext: name.includes(".") ? name.split(".").pop().toLowerCase() : "",
  category,
  bytes: 2048,
  folder: null,
  ...extra,
});
const folder = (name, summary = null) => ({
  path: "/home/ana/" + name,
  name,
  is_dir: true,
  ext: "",
  category: "carpeta",
  bytes: 0,
  folder: summary,
});

test("the drop rules and the pills they show", () => {
  const cases = [
    { entries: [file("logo.svg", "imagen")], shown: ["preguntar", "corporeo"], rest: [] },
    {
      entries: [file("a.svg", "imagen"), file("b.svg", "imagen")],
      shown: ["preguntar", "organizar", "comprimir"],
      rest: [],
    },
    {
      entries: [file("foto.jpg", "imagen")],
      shown: ["preguntar", "ver", "convertir_img", "achicar_img", "a_pdf"],
      rest: [],
    },
    {
      entries: [file("a.png", "imagen"), file("b.png", "imagen")],
      shown: ["preguntar", "ver", "convertir_img", "achicar_img", "mas"],
      rest: ["a_pdf", "organizar", "comprimir"],
    },
    {
      entries: [file("informe.docx", "documento"), file("cuentas.xlsx", "planilla")],
      shown: ["preguntar", "analizar", "a_pdf", "organizar", "comprimir"],
      rest: [],
    },
    { entries: [file("datos.csv", "datos")], shown: ["preguntar", "analizar", "a_excel"], rest: [] },
    { entries: [file("datos.json", "datos")], shown: ["preguntar", "analizar"], rest: [] },
    {
      entries: [folder("fotos"), file("notas.txt", "texto")],
      shown: ["preguntar", "analizar", "organizar", "comprimir"],
      rest: [],
    },
    { entries: [file("charla.mp3", "audio")], shown: ["preguntar", "transcribir", "resumir_audio"], rest: [] },
    {
      entries: [file("a.pdf", "pdf"), file("b.pdf", "pdf")],
      shown: ["preguntar", "analizar", "unir_pdf", "organizar", "comprimir"],
      rest: [],
    },
    { entries: [file("a.pdf", "pdf")], shown: ["preguntar", "analizar", "separar_pdf"], rest: [] },
    {
      entries: [folder("papeles", { files: 3, folders: 0, bytes: 10, by_category: { pdf: 2 }, sample: [], truncated: false })],
      shown: ["preguntar", "analizar", "organizar", "comprimir", "unir_pdf"],
      rest: [],
    },
    { entries: [file("turno.ics", "calendario")], shown: ["preguntar", "calendario", "analizar"], rest: [] },
  ];
  for (const { entries, shown, rest } of cases) {
    const split = split_shown_actions(choose_drop_actions(entries));
    assert.deepEqual(split, { shown, rest }, entries.map((e) => e.name).join(" + "));
  }
});

test("the limits: 21 entries, 210 MB of files, and a large folder alone", () => {
  const many = Array.from({ length: 21 }, (_, i) => file(`f${i}.txt`, "texto"));
  assert.equal(check_drop_limits(many), "Son muchos: soltá hasta 20 de una.");
  assert.equal(check_drop_limits(many.slice(0, 20)), null);
  const heavy = [file("a.mov", "video", { bytes: 150 * MB }), file("b.mov", "video", { bytes: 60 * MB })];
  assert.equal(check_drop_limits(heavy), "Es mucho peso de una vez (más de 200 MB): probá con menos.");
  assert.equal(check_drop_limits([folder("enorme", null), { ...folder("otra"), bytes: 900 * MB }]), null);
});

test("descriptions and sizes", () => {
  assert.equal(describe_dropped([file("foto.jpg", "imagen")]), "foto.jpg");
  assert.equal(
    describe_dropped([
      file("a.png", "imagen"),
      file("b.pdf", "pdf"),
      file("c.png", "imagen"),
      file("d.txt", "texto"),
      folder("x"),
    ]),
    "2 imágenes, 1 PDF, 1 archivo y 1 carpeta",
  );
  assert.equal(describe_dropped([file("a.mp3", "audio"), file("b.mp3", "audio")]), "2 audios");
  assert.equal(
    describe_dropped([file("a.pptx", "presentacion"), file("b.zip", "comprimido"), file("c.zip", "comprimido")]),
    "1 presentación y 2 comprimidos",
  );
  const sizes = [
    [0, "1 KB"],
    [1536, "2 KB"],
    [1048576, "1024 KB"],
    [1048577, "1.0 MB"],
    [157286400, "150.0 MB"],
  ];
  for (const [bytes, text] of sizes) assert.equal(format_size(bytes), text, String(bytes));
});

test("the attachment note: files, a truncated folder with 25 samples, an empty folder", () => {
  const sample = Array.from({ length: 30 }, (_, i) => `s${i}.txt`);
  const big = folder("proyectos", {
    files: 120,
    folders: 8,
    bytes: 3 * MB,
    by_category: { texto: 100, pdf: 20 },
    sample,
    truncated: true,
  });
  const empty = folder("vacia", { files: 0, folders: 0, bytes: 0, by_category: {}, sample: [], truncated: false });
  const note = attachment_note([file("notas.txt", "texto"), big, empty, folder("sin-resumen")]);
  assert.equal(
    note,
    "(la persona adjuntó 1 archivo y 3 carpetas:\n" +
      "- /home/ana/notas.txt (texto, 2 KB): leelo con [READ:/home/ana/notas.txt] si hace falta\n" +
      "- carpeta /home/ana/proyectos: 120 archivos en 8 subcarpetas (100 texto, 20 pdf; 3.0 MB) (es enorme: conté solo una parte). algunos: " +
      sample.slice(0, 25).join(" · ") +
      ". para ver más usá [LIST:ruta] y para leer uno [READ:ruta]\n" +
      "- carpeta /home/ana/vacia: 0 archivos en 0 subcarpetas (vacía; 1 KB). algunos: . para ver más usá [LIST:ruta] y para leer uno [READ:ruta]\n" +
      "- /home/ana/sin-resumen (carpeta, 1 KB): leelo con [READ:/home/ana/sin-resumen] si hace falta)",
  );
});

test("the three forms of a question with its attachment", () => {
  const image = { data: "AAAA", width: 4, height: 3 };
  assert.deepEqual(attachment_text("¿Qué es?", null), { text: "¿Qué es?", images: [] });
  assert.deepEqual(attachment_text("Mirá", { name: "2 imágenes", note: "(nota)", images: [image, image] }), {
    text: "Mirá\n(nota)\n(las imágenes adjuntas son las últimas del mensaje)",
    images: [image, image],
  });
  assert.deepEqual(attachment_text("Mirá", { name: "x", note: "(nota)", images: [] }), {
    text: "Mirá\n(nota)",
    images: [],
  });
  assert.deepEqual(attachment_text("Leé", { name: "a.txt", path: "/tmp/a.txt" }), {
    text: "Leé\n(la persona adjuntó el archivo /tmp/a.txt: leelo con [READ:/tmp/a.txt] para responder)",
    images: [],
  });
  assert.deepEqual(attachment_text("¿Y esto?", { name: "foto", image }), {
    text: "¿Y esto?\n(la persona adjuntó una imagen: es la última del mensaje)",
    images: [image],
  });
});

test("the nearest pill: within 70 px, or inside the card outside its centre", () => {
  const pills = [
    { x: 100, y: 20 },
    { x: 400, y: 20 },
  ];
  const card = { left: 0, top: 0, right: 500, bottom: 300 };
  const centre = { left: 200, top: 120, right: 300, bottom: 180 };
  assert.equal(nearest_pill({ x: 100, y: -40 }, pills, card, centre), 0, "60 px above, outside the card");
  assert.equal(nearest_pill({ x: 100, y: -70 }, pills, card, centre), -1, "90 px above, outside the card");
  assert.equal(nearest_pill({ x: 380, y: 280 }, pills, card, centre), 1, "inside the card, far");
  assert.equal(nearest_pill({ x: 250, y: 150 }, pills, card, centre), -1, "on the centre block");
});

test("a busy card shows only its own tool's download progress", () => {
  assert.equal(progress_text("Uniendo los PDFs", null, { label: "quitar fondos", done: 40, total: 100 }), null);
  assert.equal(progress_text("Sacando el audio", "audio y video", { label: "quitar fondos", done: 1, total: 2 }), null);
  assert.equal(
    progress_text("Sacando el audio", "audio y video", { label: "audio y video", done: 50, total: 200 }),
    "La primera vez bajo lo necesario para audio y video: 25%",
  );
  assert.equal(
    progress_text("Sacando el audio", "audio y video", { label: "audio y video", done: 0, total: 0 }),
    "La primera vez bajo lo necesario para audio y video: 0%",
  );
  assert.equal(
    progress_text("Sacando el audio", "audio y video", { label: "audio y video", done: 9, total: 9 }),
    "Sacando el audio…",
  );
});
