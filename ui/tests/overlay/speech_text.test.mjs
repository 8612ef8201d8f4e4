import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  SpeechCutter,
  clean_for_speech,
  drop_offer_phrases,
  sentence_cut,
  speakable_text,
  split_sentences,
} from "../../src/overlay/voice/speech_text.js";

describe("speakable_text", () => {
  const cases = [
    ["Hola, ¿cómo estás?", "Hola, ¿cómo estás?"],
    ["Mirá acá. [POINT:10,20:botón]", "Mirá acá. "],
    ["[NOTA: pensar] Listo, ya está.", " Listo, ya está."],
    ["   [NOTA: a medio escribir", ""],
    ["[NOTA: x] Dale. [CLICK:1,2]", " Dale. "],
    ["[CLICK:1,2] después", ""],
    ["Texto [NOTA: no es nota al inicio] más", "Texto "],
  ];
  for (const [answer, expected] of cases) {
    test(JSON.stringify(answer), () => assert.equal(speakable_text(answer), expected));
  }
});

describe("sentence_cut", () => {
  const cases = [
    // [text, from, complete, expected]
    ["Listo.", 0, false, 0],
    ["Listo. Te lo abro ya.", 0, false, 0],
    ["Listo. Te lo abro ya.", 0, true, 0],
    ["Te dejé el archivo en el escritorio. Ahora", 0, false, 36],
    ["Te dejé el archivo en el escritorio.", 0, false, 0],
    ["Te dejé el archivo en el escritorio.", 0, true, 36],
    ["Te dejé el archivo en el escritorio. ", 0, false, 0],
    ["El total es de 3.5 millones de pesos. Y", 0, false, 37],
    ["El total es de unos 3.", 0, false, 0],
    // A blank after the end decides, whatever follows it: a digit too.
    ["Primero lo abrimos, paso 1. 2 cosas más", 0, false, 27],
    ["Te dejé el resumen en el escritorio. 2 archivos nuevos quedaron ahí.", 0, false, 36],
    ["Te dejé el resumen en el escritorio. 2 archivos nuevos quedaron ahí.", 0, true, 68],
    ["Uno. Dos. Tres. Cuatro. Cinco. Seis. Siete", 0, false, 36],
    ["¡Qué bueno que lo preguntes! ¿Querés ver? Sí", 0, false, 41],
    ["Esperá…  ya casi está todo listo, dale. Y más", 0, false, 39],
    ["Ya está. Ahora abrimos la carpeta de fotos. Bien", 9, false, 43],
    ["abc.def ghi jkl mno pqr stu vwx. yz", 0, false, 32],
  ];
  for (const [text, from, complete, expected] of cases) {
    test(`${JSON.stringify(text)} from ${from}${complete ? " complete" : ""}`, () =>
      assert.equal(sentence_cut(text, from, complete), expected));
  }
});

test("split_sentences keeps decimals and drops blank pieces", () => {
  const cases = [
    ["El total es 3.5 millones. Listo!", ["El total es 3.5 millones.", "Listo!"]],
    ["¿Sí?  ¿No…   quizás", ["¿Sí?", "¿No…", "quizás"]],
    ["   ", []],
    ["Uno.Dos", ["Uno.", "Dos"]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(split_sentences(text), expected, text);
});

test("drop_offer_phrases drops closing offers only", () => {
  const cases = [
    [
      "Te dejé el resumen en el escritorio. Si querés, después te lo mando por mail.",
      "Te dejé el resumen en el escritorio.",
    ],
    ["Si querés te lo mando. ¿Querés que te lo abra?", ""],
    ["¿Te gustaría que te ayude? Hecho.", "Hecho."],
    ["Listo. Avisame si necesitás algo.", "Listo."],
    ["Listo. Cualquier duda, preguntame.", "Listo."],
    ["Listo. Cualquier cosita me decís.", "Listo. Cualquier cosita me decís."],
    ["Ya está. SI ME DECÍS cuál, lo abro.", "Ya está."],
    ["Si necesitas, más adelante seguimos.  Chau.", "Chau."],
    ["Decime si, y lo hago.", ""],
    ["Decimelo así no.", "Decimelo así no."],
    ["Si querés ver el archivo, está ahí.", "Si querés ver el archivo, está ahí."],
    ["Dime sinceramente.", "Dime sinceramente."],
    ["Nada para sacar  acá.", "Nada para sacar  acá."],
  ];
  for (const [text, expected] of cases) assert.equal(drop_offer_phrases(text), expected, text);
});

test("clean_for_speech replaces links and folders and drops markdown", () => {
  const cases = [
    [
      "Entrá a https://example.com/a_b?x=1 y fijate en C:\\Users\\ana\\Fotos, ahí está.",
      "Entrá a el link y fijate en esa carpeta, ahí está.",
    ],
    ["**Importante**: usá `npm` > __todo__ | #1 ~ok", "Importante: usá npm todo 1 ok"],
    ["  muchos \n\n  blancos\t ", "muchos blancos"],
    ["http://a.b", "el link"],
  ];
  for (const [text, expected] of cases) assert.equal(clean_for_speech(text), expected, text);
});

// The streaming cutter must hand out exactly what cutting the whole answer
// after every delta would, whatever the delta sizes.
function reference_pieces(deltas) {
  let answer = "";
  let spoken = 0;
  const pieces = [];
  for (const delta of deltas) {
    answer += delta;
    const speakable = speakable_text(answer);
    const cut = sentence_cut(speakable, spoken);
    if (cut > spoken) {
      pieces.push(speakable.slice(spoken, cut));
      spoken = cut;
    }
  }
  const rest = speakable_text(answer).slice(spoken);
  if (rest) pieces.push(rest);
  return pieces;
}

function cutter_pieces(deltas) {
  const cutter = new SpeechCutter();
  const pieces = deltas.flatMap((delta) => cutter.push(delta));
  const rest = cutter.finish();
  if (rest) pieces.push(rest);
  return pieces;
}

function chunks(text, size) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

describe("SpeechCutter", () => {
  const answers = [
    "Listo. Te lo abro ya.",
    "[NOTA: la persona quiere el total] El total es 3.5 millones de pesos. Lo anoté en la planilla que tenías abierta. [CLICK:10,20]",
    "Perfecto, ya encontré el archivo que buscabas en tu carpeta. Está en Documentos! ¿Querés que lo abra? Avisame. [OPEN:x]",
    "  [NOTA sin dos puntos] Esto sí se dice porque no es una nota de verdad.",
    "Sin ningún punto final en todo el texto que sigue y sigue sin parar nunca",
    "Paso 1. 2 tazas de harina. Paso 2. 3 huevos batidos con ganas, mezclá todo bien.",
  ];
  for (const answer of answers) {
    for (const size of [1, 2, 5, 13, 1000]) {
      test(`${JSON.stringify(answer.slice(0, 24))}… in ${size}-character deltas`, () =>
        assert.deepEqual(cutter_pieces(chunks(answer, size)), reference_pieces(chunks(answer, size))));
    }
  }

  test("a streamed 'Listo.' + ' Te lo abro ya.' is one piece", () => {
    assert.deepEqual(cutter_pieces(["Listo.", " Te lo abro ya."]), ["Listo. Te lo abro ya."]);
  });

  test("'3.' at the end of a delta is not a sentence end", () => {
    const pieces = cutter_pieces(["El total de este mes es de 3.", "5 millones de pesos. Y sigue"]);
    assert.deepEqual(pieces, ["El total de este mes es de 3.5 millones de pesos.", " Y sigue"]);
  });

  test("an answer ending inside a note speaks nothing", () => {
    assert.deepEqual(cutter_pieces(["[NOTA: algo largo que ", "nunca se cierra"]), []);
  });
});
