import { test } from "node:test";
import assert from "node:assert/strict";

import {
  format_media_time,
  media_accent,
  media_position,
  next_media,
  same_track,
} from "../../src/overlay/island/media_rules.js";

test("media times", () => {
  const cases = [
    [3725000, "1:02:05"],
    [65000, "1:05"],
    [999, "0:01"],
    [-5, "0:00"],
  ];
  for (const [ms, text] of cases) assert.equal(format_media_time(ms), text, String(ms));
});

test("the accent: a cover's colour, else the app's, else the state's, else grey", () => {
  assert.equal(media_accent({ cover: "data:x", color: "#123456", app_name: "Spotify" }), "#123456");
  assert.equal(media_accent({ cover: "", color: "#123456", app_name: "Spotify" }), "#1ed760");
  assert.equal(media_accent({ cover: "", color: "#123456", app_name: "Rhythmbox" }), "#123456");
  assert.equal(media_accent({ app_name: "Rhythmbox" }), "#a1a1aa");
  assert.equal(media_accent(null), "#a1a1aa");
});

test("the position moves while playing and stops at the duration", () => {
  const state = { playing: true, position_ms: 1000, measured_at_ms: 5000, duration_ms: 4000 };
  assert.equal(media_position(state, 6500), 2500);
  assert.equal(media_position(state, 99000), 4000);
  assert.equal(media_position({ ...state, playing: false }, 99000), 1000);
  assert.equal(media_position({ ...state, duration_ms: 0 }, 99000), 95000);
  assert.equal(media_position(state, 4000), 1000, "a clock behind the measure does not go back");
});

test("one track: same title, artist and program", () => {
  const a = { title: "Zamba", artist: "Mercedes", app_id: "spotify" };
  assert.equal(same_track(a, { ...a, playing: false }), true);
  assert.equal(same_track(a, { ...a, app_id: "vlc" }), false);
  assert.equal(same_track(a, null), false);
  assert.equal(same_track(null, null), false);
});

test("the poll: a new track shows the strip, a resume does not, a paused track goes after 10 minutes", () => {
  const times = { last_playing: -Infinity, last_titled: -Infinity };
  const one = { title: "Uno", artist: "A", app_id: "p", playing: true };
  const two = { title: "Dos", artist: "A", app_id: "p", playing: true };
  let step = next_media(one, null, times, 0);
  assert.deepEqual([step.show, step.changed], [true, true]);
  step = next_media({ ...one, playing: false }, one, times, 1000);
  assert.deepEqual([step.show, step.changed], [false, false]);
  step = next_media(one, step.current, times, 2000);
  assert.deepEqual([step.show, step.changed], [false, false], "the same track resuming");
  step = next_media(two, step.current, times, 3000);
  assert.deepEqual([step.show, step.changed], [true, true]);
  step = next_media({ ...two, playing: false }, step.current, times, 3000 + 599999);
  assert.equal(step.current?.title, "Dos");
  step = next_media(null, step.current, times, 3000 + 601000);
  assert.equal(step.current?.title, "Dos", "a failing read keeps the track for 4 s");
  step = next_media({ ...two, playing: false }, step.current, times, 3000 + 605000);
  assert.equal(step.current, null);
  assert.equal(step.changed, true);
});
