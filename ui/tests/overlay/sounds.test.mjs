import assert from "node:assert/strict";
import { test } from "node:test";
import {
  create_onboarding_music,
  lazy_audio_context,
  play_chime,
  play_tour_chime,
  ring_melody,
} from "../../src/shared/sounds.js";
import { safe_storage } from "../../src/shared/storage.js";
import { fake_clock } from "./support/fake_clock.mjs";
import { memory_storage } from "./support/page_harness.mjs";

// An audio context that records the graph it is asked to build.
function recording_context(currentTime = 10) {
  const oscillators = [];
  const param = (value = 0) => {
    const p = {
      value,
      events: [],
      setValueAtTime: (v, t) => p.events.push(["set", v, t]),
      linearRampToValueAtTime: (v, t) => p.events.push(["linear", v, t]),
      exponentialRampToValueAtTime: (v, t) => p.events.push(["exp", v, t]),
      setTargetAtTime: (v, t, c) => p.events.push(["target", v, t, c]),
      cancelScheduledValues: (t) => p.events.push(["cancel", t]),
    };
    return p;
  };
  const node = (extra = {}) => ({ connect: (next) => next, disconnect() {}, ...extra });
  const context = {
    currentTime,
    sampleRate: 48000,
    destination: node(),
    state: "running",
    gains: [],
    oscillators,
    createOscillator() {
      const oscillator = node({ type: "sine", frequency: param(440), detune: param(0) });
      oscillator.start = (t) => (oscillator.started = t);
      oscillator.stop = (t) => (oscillator.stopped = t);
      oscillators.push(oscillator);
      return oscillator;
    },
    createGain() {
      const gain = node({ gain: param(1) });
      context.gains.push(gain);
      return gain;
    },
    createBiquadFilter: () => node({ type: "lowpass", frequency: param(350), Q: param(1) }),
    createDelay: () => node({ delayTime: param(0) }),
    createDynamicsCompressor: () => node({ threshold: param(-24), ratio: param(12) }),
    createBuffer: (channels, length) => ({ getChannelData: () => new Float32Array(length) }),
    createBufferSource: () => node({ start() {}, stop() {} }),
  };
  return context;
}

test("chimes: notes, spacing, peaks and stops", () => {
  const cases = [
    ["listen", [660, 880], 0.05],
    ["hover", [880], 0.025],
    ["done", [784, 1046], 0.05],
    ["cualquier otra", [784, 1046], 0.05],
  ];
  for (const [kind, notes, peak] of cases) {
    const context = recording_context();
    play_chime(() => context, kind);
    assert.deepEqual(context.oscillators.map((o) => o.frequency.value), notes, kind);
    context.oscillators.forEach((oscillator, r) => {
      const start = 10 + r * 0.07;
      assert.ok(Math.abs(oscillator.started - start) < 1e-9);
      assert.ok(Math.abs(oscillator.stopped - (start + 0.25)) < 1e-9);
      const [, linear, exp] = context.gains[r].gain.events;
      assert.equal(linear[1], peak);
      assert.deepEqual([exp[0], exp[1]], ["exp", 0.0001]);
    });
  }
});

test("tour chimes and the alarm melody", () => {
  const context = recording_context();
  play_tour_chime(() => context, "success");
  assert.deepEqual(context.oscillators.map((o) => o.frequency.value), [523.25, 659.25, 783.99, 1046.5]);
  const tap = recording_context();
  play_tour_chime(() => tap, "tap");
  assert.equal(tap.oscillators[0].type, "triangle");
  assert.ok(Math.abs(tap.oscillators[0].stopped - (10 + 0.08 + 0.05)) < 1e-9);
  const melody = recording_context();
  ring_melody(() => melody);
  assert.equal(melody.oscillators.length, 21);
  assert.deepEqual(melody.oscillators.slice(0, 3).map((o) => o.frequency.value), [261.63, 261.63 * 4, 261.63 * 10]);
});

test("a context for short sounds is suspended a while after its last use and resumed by the next", async () => {
  const clock = fake_clock();
  const calls = [];
  const context = {
    state: "running",
    suspend() {
      calls.push("suspend");
      context.state = "suspended";
    },
    resume() {
      calls.push("resume");
      context.state = "running";
    },
  };
  const get = lazy_audio_context(() => context, { ms: 30000, clock });
  get();
  await clock.advance(20000);
  get();
  await clock.advance(20000);
  assert.deepEqual(calls, [], "a use postpones the suspension");
  await clock.advance(10000);
  assert.deepEqual(calls, ["suspend"]);
  assert.equal(get(), context);
  assert.deepEqual(calls, ["suspend", "resume"]);
});

test("a context that cannot be made fails silently", () => {
  const get = lazy_audio_context(() => {
    throw new Error("no device");
  });
  assert.equal(get(), null);
  assert.doesNotThrow(() => play_chime(get, "listen"));
  assert.doesNotThrow(() =>
    play_chime(() => {
      throw new Error("refused");
    }, "listen"),
  );
});

function music(initial = {}) {
  const context = recording_context(0);
  const clock = fake_clock();
  const storage = memory_storage(initial);
  const player = create_onboarding_music({
    get_context: () => context,
    clock,
    random: () => 0.5,
    store: safe_storage(storage),
  });
  return { context, clock, storage, player };
}

test("onboarding music: lowered before start rises to 0.021; starts once", () => {
  const { context, player } = music();
  player.duck(true);
  player.start();
  player.start();
  const master = context.gains[0];
  assert.deepEqual(master.gain.events.at(-1)[0], "linear");
  assert.ok(Math.abs(master.gain.events.at(-1)[1] - 0.021) < 1e-12);
  assert.equal(context.oscillators.length, 10, "one chord of five frequencies, two voices each");
});

test("onboarding music: chords every 7000 ms and bells; stop cancels the timers", async () => {
  const { context, clock, player } = music();
  player.start();
  await clock.advance(1500);
  assert.equal(context.oscillators.length, 11, "the first bell after 1500 ms");
  await clock.advance(5500);
  // bells at 1500 and 4600 ms (1800 + 0.5 x 2600 later), the second chord at 7000 ms
  assert.equal(context.oscillators.length, 22);
  assert.deepEqual(context.oscillators.slice(-10, -8).map((o) => o.frequency.value), [110, 110]);
  player.stop();
  assert.equal(player.playing(), false);
  await clock.advance(60000);
  assert.equal(context.oscillators.length, 22);
});

test("onboarding music keeps an idle-suspended context running while it plays, and lets it rest after", async () => {
  const context = recording_context(0);
  const calls = [];
  context.suspend = () => {
    calls.push("suspend");
    context.state = "suspended";
  };
  context.resume = () => {
    calls.push("resume");
    context.state = "running";
  };
  const clock = fake_clock();
  const player = create_onboarding_music({
    get_context: lazy_audio_context(() => context, { ms: 30000, clock }),
    clock,
    random: () => 0.5,
    store: safe_storage(memory_storage({})),
  });
  player.start();
  await clock.advance(120000);
  assert.deepEqual(calls, [], "every chord and bell is a use");
  player.stop();
  await clock.advance(29000);
  assert.deepEqual(calls, []);
  await clock.advance(1000);
  assert.deepEqual(calls, ["suspend"], "silent for 30 s: suspended");
});

test("onboarding music: muted stays silent across restarts until unmuted", () => {
  const first = music();
  first.player.mute(true);
  assert.equal(first.storage.getItem("musica-apagada"), "1");
  const restarted = music({ "musica-apagada": "1" });
  restarted.player.start();
  assert.equal(restarted.player.playing(), false);
  restarted.player.mute(false);
  assert.equal(restarted.player.playing(), true);
  assert.equal(restarted.storage.getItem("musica-apagada"), "0");
});
