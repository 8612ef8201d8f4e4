// Every sound of the interface but the voice, synthesized with Web Audio: no
// sound files are shipped. Each function takes the audio context to play on;
// `lazy_audio_context` makes one on first use and resumes it when suspended.
// A sound that cannot be made fails silently.

// `idle` ({ms, clock {set_timeout, clear_timeout}}), for a context that only
// plays short sounds: suspends it `ms` after its last use, since a running
// context keeps the audio output rendering silence for ever.
export function lazy_audio_context(create, idle = null) {
  let context = null;
  let timer = null;
  return () => {
    try {
      if (!context) context = create();
      if (context.state === "suspended") Promise.resolve(context.resume()).catch(() => {});
      if (idle) {
        if (timer !== null) idle.clock.clear_timeout(timer);
        const quiet = context;
        timer = idle.clock.set_timeout(() => {
          timer = null;
          Promise.resolve(quiet.suspend?.()).catch(() => {});
        }, idle.ms);
      }
      return context;
    } catch {
      return null;
    }
  };
}

function silently(play) {
  return (get_context, ...args) => {
    try {
      const context = get_context();
      if (context) return play(context, ...args);
    } catch {
      // No audio device, or the context refused: the sound is skipped.
    }
    return undefined;
  };
}

// A note with a short attack and an exponential decay, straight to the output.
function pluck(context, { frequency, start, peak, attack, decay, type = "sine", stop_after = 0.05 }) {
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = type;
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(peak, start + attack);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + decay);
  oscillator.connect(gain).connect(context.destination);
  oscillator.start(start);
  oscillator.stop(start + decay + stop_after);
}

export const play_chime = silently((context, kind) => {
  const notes = kind === "hover" ? [880] : kind === "listen" ? [660, 880] : [784, 1046];
  const peak = kind === "hover" ? 0.025 : 0.05;
  notes.forEach((frequency, r) => {
    pluck(context, {
      frequency,
      start: context.currentTime + r * 0.07,
      peak,
      attack: 0.01,
      decay: 0.22,
      stop_after: 0.03,
    });
  });
});

const TOUR_CHIMES = {
  step: { notes: [523.25, 659.25], gap: 0.06, volume: 0.035, decay: 0.35, wave: "sine" },
  success: { notes: [523.25, 659.25, 783.99, 1046.5], gap: 0.07, volume: 0.04, decay: 0.6, wave: "sine" },
  tap: { notes: [1318.5], gap: 0, volume: 0.02, decay: 0.08, wave: "triangle" },
};

export const play_tour_chime = silently((context, name) => {
  const chime = TOUR_CHIMES[name];
  if (!chime) return;
  chime.notes.forEach((frequency, n) => {
    pluck(context, {
      frequency,
      start: context.currentTime + n * chime.gap,
      peak: chime.volume,
      attack: 0.012,
      decay: chime.decay,
      type: chime.wave,
    });
  });
});

function bus(context, level, threshold, ratio) {
  const gain = context.createGain();
  gain.gain.value = level;
  const compressor = context.createDynamicsCompressor();
  compressor.threshold.value = threshold;
  compressor.ratio.value = ratio;
  gain.connect(compressor).connect(context.destination);
  return gain;
}

export const play_forge_sound = silently((context) => {
  const t = context.currentTime + 0.02;
  const output = bus(context, 0.55, -14, 6);

  const length = Math.round(context.sampleRate * 1.2);
  const noise = context.createBuffer(1, length, context.sampleRate);
  const samples = noise.getChannelData(0);
  for (let i = 0; i < length; i++) samples[i] = Math.random() * 2 - 1;
  const sweep = context.createBufferSource();
  sweep.buffer = noise;
  const band = context.createBiquadFilter();
  band.type = "bandpass";
  band.Q.value = 1.4;
  band.frequency.setValueAtTime(300, t);
  band.frequency.exponentialRampToValueAtTime(2600, t + 0.55);
  const sweep_gain = context.createGain();
  sweep_gain.gain.setValueAtTime(0.0001, t);
  sweep_gain.gain.exponentialRampToValueAtTime(0.12, t + 0.45);
  sweep_gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.75);
  sweep.connect(band).connect(sweep_gain).connect(output);
  sweep.start(t);
  sweep.stop(t + 1);

  const thump_start = t + 0.5;
  const thump = context.createOscillator();
  thump.type = "sine";
  thump.frequency.setValueAtTime(140, thump_start);
  thump.frequency.exponentialRampToValueAtTime(55, thump_start + 0.35);
  const thump_gain = context.createGain();
  thump_gain.gain.setValueAtTime(0.0001, thump_start);
  thump_gain.gain.exponentialRampToValueAtTime(0.5, thump_start + 0.012);
  thump_gain.gain.exponentialRampToValueAtTime(0.0001, thump_start + 0.5);
  thump.connect(thump_gain).connect(output);
  thump.start(thump_start);
  thump.stop(thump_start + 0.55);

  [1318.5, 1975.5, 2637, 3951].forEach((frequency, r) => {
    const start = t + 0.52 + r * 0.05;
    const partial = context.createOscillator();
    partial.type = "sine";
    partial.frequency.value = frequency * (r % 2 === 1 ? 1.004 : 0.997);
    const gain = context.createGain();
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.06 / (r + 1), start + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 1.8 - r * 0.25);
    partial.connect(gain).connect(output);
    partial.start(start);
    partial.stop(start + 2);
  });
});

const MELODY = [
  [261.63, 0, 0.5],
  [329.63, 0.18, 0.5],
  [392, 0.36, 0.5],
  [523.25, 0.54, 0.7],
  [392, 0.9, 0.5],
  [329.63, 1.08, 0.5],
  [392, 1.26, 0.9],
];
const MELODY_PARTIALS = [
  [1, 1],
  [4, 0.12],
  [10, 0.03],
];

export const ring_melody = silently((context) => {
  const output = bus(context, 0.8, -16, 8);
  const t = context.currentTime + 0.05;
  for (const [frequency, offset, length] of MELODY) {
    const start = t + offset;
    for (const [multiple, level] of MELODY_PARTIALS) {
      const oscillator = context.createOscillator();
      oscillator.type = "sine";
      oscillator.frequency.value = frequency * multiple;
      const gain = context.createGain();
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.linearRampToValueAtTime(0.32 * level, start + 0.005);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + length);
      oscillator.connect(gain).connect(output);
      oscillator.start(start);
      oscillator.stop(start + length + 0.05);
    }
  }
});

const CHORDS = [
  [130.81, 261.63, 329.63, 392, 493.88],
  [110, 220, 261.63, 329.63, 392],
  [87.31, 174.61, 220, 261.63, 329.63],
  [98, 196, 246.94, 293.66, 392],
];
const BELLS = [523.25, 587.33, 659.25, 783.99, 880, 1046.5];
const MUSIC_LEVEL = 0.06;
const DUCKED_FACTOR = 0.35;
const MUTED_KEY = "musica-apagada";

// The audio context the tour's music plays on. Its long notes lose nothing
// to a larger output buffer, which wakes the audio thread and the audio
// output less than half as often. The sample rate stays the device's: at a
// lower one the echo's feedback loop, a render block long, would sound
// different.
export const MUSIC_CONTEXT = { latencyHint: "playback" };

// The onboarding tour's generative background music.
// deps: get_context(), clock {set_timeout, clear_timeout}, random(), store
// (safe_storage).
export function create_onboarding_music(deps) {
  let graph = null;
  let ducked = false;
  let chord_index = 0;
  const timers = new Set();

  const level = () => MUSIC_LEVEL * (ducked ? DUCKED_FACTOR : 1);
  const later = (fn, ms) => {
    const id = deps.clock.set_timeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
  };

  function voice(context, frequency, type, detune, start) {
    const oscillator = context.createOscillator();
    oscillator.type = type;
    oscillator.frequency.value = frequency;
    oscillator.detune.value = detune;
    const gain = context.createGain();
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(frequency < 150 ? 0.05 : 0.03, start + 2.2);
    gain.gain.linearRampToValueAtTime(0, start + 8.5);
    oscillator.connect(gain).connect(graph.filter);
    oscillator.start(start);
    oscillator.stop(start + 8.6);
  }

  // Each note is a use of the context, so one that rests after a while of
  // silence keeps running for as long as the music plays.
  function context_for_note() {
    deps.get_context();
    return graph.context;
  }

  function play_chord() {
    if (!graph) return;
    const context = context_for_note();
    const start = context.currentTime;
    for (const frequency of CHORDS[chord_index % CHORDS.length]) {
      voice(context, frequency, "sine", 0, start);
      voice(context, frequency, "triangle", 5, start);
    }
    chord_index++;
    later(play_chord, 7000);
  }

  function play_bell() {
    if (!graph) return;
    const context = context_for_note();
    const start = context.currentTime;
    const frequency = BELLS[Math.floor(deps.random() * BELLS.length) % BELLS.length];
    const oscillator = context.createOscillator();
    oscillator.type = "sine";
    oscillator.frequency.value = frequency;
    const gain = context.createGain();
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(0.025, start + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 2.4);
    oscillator.connect(gain).connect(graph.filter);
    oscillator.start(start);
    oscillator.stop(start + 2.5);
    later(play_bell, 1800 + deps.random() * 2600);
  }

  function muted() {
    return deps.store.get(MUTED_KEY) === "1";
  }

  function start() {
    if (graph || muted()) return;
    try {
      const context = deps.get_context();
      if (!context) return;
      const master = context.createGain();
      master.connect(context.destination);
      const filter = context.createBiquadFilter();
      filter.type = "lowpass";
      filter.frequency.value = 1400;
      filter.connect(master);
      const delay = context.createDelay();
      delay.delayTime.value = 0.38;
      const feedback = context.createGain();
      feedback.gain.value = 0.32;
      filter.connect(delay);
      delay.connect(master);
      delay.connect(feedback).connect(delay);
      master.gain.setValueAtTime(0, context.currentTime);
      master.gain.linearRampToValueAtTime(level(), context.currentTime + 3);
      graph = { context, master, filter };
      play_chord();
      later(play_bell, 1500);
    } catch {
      graph = null;
    }
  }

  function stop() {
    for (const id of timers) deps.clock.clear_timeout(id);
    timers.clear();
    if (!graph) return;
    const { context, master } = graph;
    graph = null;
    try {
      master.gain.cancelScheduledValues(context.currentTime);
      master.gain.setTargetAtTime(0, context.currentTime, 0.4);
      deps.clock.set_timeout(() => master.disconnect(), 2500);
    } catch {
      // The context went away with the device.
    }
  }

  function duck(lowered) {
    ducked = Boolean(lowered);
    if (!graph) return;
    const { context, master } = graph;
    master.gain.cancelScheduledValues(context.currentTime);
    master.gain.setTargetAtTime(level(), context.currentTime, 0.35);
  }

  function mute(on) {
    deps.store.set(MUTED_KEY, on ? "1" : "0");
    if (on) stop();
    else start();
  }

  return { start, stop, duck, mute, muted, playing: () => graph !== null };
}
