// The voice panel's rules: the speed a record asks for (1.25 when it has
// none), the chips' texts, the voice chosen and the voices a gender shows.

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5];

export const speed_of = (settings) => (settings?.voiceSpeed ? settings.voiceSpeed : 1.25);
export const speed_text = (speed) => `${speed}x`;

export const selected_voice_id = (settings, default_voice) => settings.voiceId ?? default_voice;

export const voices_of_gender = (voices, gender) =>
  (voices ?? []).filter((voice) => !gender || String(voice.gender ?? "").toLowerCase() === gender);
