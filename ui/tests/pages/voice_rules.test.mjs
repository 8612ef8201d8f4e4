import assert from "node:assert/strict";
import { test } from "node:test";

import { SPEEDS, selected_voice_id, speed_of, speed_text, voices_of_gender } from "../../src/settings/panels/voice_rules.js";

test("the speed a record asks for, 1.25 when none, and the chips' texts", () => {
  const cases = [
    [{ voiceSpeed: 0.75 }, 0.75],
    [{ voiceSpeed: 0 }, 1.25],
    [{}, 1.25],
    [null, 1.25],
  ];
  for (const [settings, speed] of cases) assert.equal(speed_of(settings), speed, JSON.stringify(settings));
  assert.deepEqual(SPEEDS.map(speed_text), ["0.5x", "0.75x", "1x", "1.25x", "1.5x"]);
});

test("the chosen voice falls back to the relay's default; the gender filter lower-cases", () => {
  assert.equal(selected_voice_id({ voiceId: "v2" }, "v1"), "v2");
  assert.equal(selected_voice_id({ voiceId: null }, "v1"), "v1");
  assert.equal(selected_voice_id({}, null), null);
  const voices = [
    { id: "a", gender: "Female" },
    { id: "b", gender: "male" },
    { id: "c" },
  ];
  const cases = [
    ["", ["a", "b", "c"]],
    ["female", ["a"]],
    ["male", ["b"]],
  ];
  for (const [gender, ids] of cases) {
    assert.deepEqual(voices_of_gender(voices, gender).map((v) => v.id), ids, gender);
  }
  assert.deepEqual(voices_of_gender(null, "male"), []);
});
