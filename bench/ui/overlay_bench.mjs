// Page-side costs of the overlay, run with `node bench/ui/overlay_bench.mjs`:
// 1. one typed turn, from the start of the request to the fake relay
//    receiving the first "/tts" (the relay injects no delays, so this is the
//    page's own work plus loopback HTTP);
// 2. the speech cutting per streamed delta on answers of growing size in
//    5-character deltas, the streaming cutter beside a full rescan of the
//    answer after every delta (what a direct reading of the rules does).

import { start_fake_relay } from "../../tests/fakes/relay/fake_relay.mjs";
import { SpeechCutter, sentence_cut, speakable_text } from "../../ui/src/overlay/speech_text.js";
import { start_page, until } from "../../ui/tests/overlay/support/page_harness.mjs";

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

async function typed_turn_overhead(runs) {
  const relay = await start_fake_relay();
  const answer = "Te dejé el resumen del informe en el escritorio, con los totales del mes. ".repeat(3);
  const timings = [];
  try {
    for (let i = 0; i < runs; i++) {
      relay.reset();
      relay.script("/chat", { sse: [...answer.match(/.{1,5}/gs)].map((delta) => ({ delta })) });
      const page = await start_page({ relay });
      const start = performance.now();
      const turn = page.overlay.run_typed_request("¿Dónde quedó el resumen?");
      await until(() => relay.requests("/tts").length > 0, "/tts", 10000);
      timings.push(relay.requests("/tts")[0].received_at - start);
      page.overlay.reset_turn();
      await turn;
    }
  } finally {
    await relay.close();
  }
  timings.sort((a, b) => a - b);
  return { median: percentile(timings, 0.5), p95: percentile(timings, 0.95) };
}

function make_answer(size) {
  const sentences = [
    "El informe del trimestre muestra que las ventas subieron un 3.5 por ciento.",
    "Te marqué en la planilla las filas que tienen celdas vacías!",
    "¿Querés que revise también la hoja de gastos… o lo dejamos para después?",
  ];
  let text = "";
  for (let i = 0; text.length < size; i++) text += sentences[i % sentences.length] + " ";
  return text.slice(0, size);
}

function deltas_of(text) {
  const out = [];
  for (let i = 0; i < text.length; i += 5) out.push(text.slice(i, i + 5));
  return out;
}

function streaming_cut(deltas) {
  const cutter = new SpeechCutter();
  let pieces = 0;
  for (const delta of deltas) pieces += cutter.push(delta).length;
  return pieces + (cutter.finish() ? 1 : 0);
}

function rescanning_cut(deltas) {
  let answer = "";
  let spoken = 0;
  let pieces = 0;
  for (const delta of deltas) {
    answer += delta;
    const speakable = speakable_text(answer);
    const cut = sentence_cut(speakable, spoken);
    if (cut > spoken) {
      pieces++;
      spoken = cut;
    }
  }
  return pieces;
}

function ns_per_delta(fn, deltas) {
  let repeats = 1;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let r = 0; r < repeats; r++) fn(deltas);
    const elapsed = Number(process.hrtime.bigint() - start);
    if (elapsed > 200e6) return elapsed / repeats / deltas.length;
    repeats *= 2;
  }
}

const turn = await typed_turn_overhead(30);
console.log(`typed turn, request start to first /tts: median ${turn.median.toFixed(2)} ms, p95 ${turn.p95.toFixed(2)} ms`);
console.log("speech cutting per 5-character delta (ns):");
console.log("answer size   streaming cutter   full rescan");
for (const size of [5000, 10000, 20000, 40000]) {
  const deltas = deltas_of(make_answer(size));
  const streaming = ns_per_delta(streaming_cut, deltas);
  const rescanning = ns_per_delta(rescanning_cut, deltas);
  console.log(`${String(size).padStart(11)}   ${streaming.toFixed(0).padStart(16)}   ${rescanning.toFixed(0).padStart(11)}`);
}
