// Latency record of a voice turn, reported to the relay once the first audio
// plays: how long hearing, capturing, thinking and speaking took.

// deps: now() (high-resolution ms), send(body).
export function create_latency(deps) {
  let record = null;

  function send_when_ready() {
    const r = record;
    if (r.heard === undefined || r.firstToken === undefined || r.firstAudio === undefined) return;
    const captured = r.captured ?? r.heard;
    const body = {
      totalMs: Math.round(r.firstAudio - r.released),
      listenMs: Math.round(r.heard - r.released),
      captureMs: Math.max(0, Math.round(captured - r.heard)),
      thinkMs: Math.max(0, Math.round(r.firstToken - captured)),
      voiceMs: Math.max(0, Math.round(r.firstAudio - r.firstToken)),
      withScreen: r.withScreen,
    };
    if (r.answer !== undefined) body.answerMs = Math.round(r.answer - r.released);
    body.realtime = r.realtime;
    record = null;
    deps.send(body);
  }

  return {
    start(turn, realtime) {
      record = { turn, released: deps.now(), withScreen: false, realtime: Boolean(realtime) };
    },
    mark(turn, name) {
      if (!record || record.turn !== turn || record[name] !== undefined) return;
      record[name] = deps.now();
      if (name === "firstAudio" && !record.realtime) send_when_ready();
    },
    set_with_screen(turn, with_screen) {
      if (record && record.turn === turn) record.withScreen = with_screen;
    },
    realtime_answer(turn, time) {
      if (!record || record.turn !== turn || !record.realtime) return;
      record.answer = time;
      send_when_ready();
    },
    current: () => record,
  };
}
