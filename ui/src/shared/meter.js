// The microphone meter of the settings page and the tour: bars around the
// centre that grow with the recording's level.

export async function read_level(invoke) {
  try {
    return Number(await invoke("recording_level")) || 0;
  } catch {
    return 0;
  }
}

// Draws one sample: the drive is the level times 9 (at most 1); bar i of n,
// around the centre c, weighs 1 - |i - c| / (c + 1), is `base` plus up to
// `span` pixels high and lit above 0.08.
export function draw_meter(bars, level, { base, span, random }) {
  const drive = Math.min(1, level * 9);
  const c = (bars.length - 1) / 2;
  bars.forEach((bar, i) => {
    const weight = 1 - Math.abs(i - c) / (c + 1);
    bar.style.height = `${base + drive * weight * span * (0.7 + random() * 0.3)}px`;
    bar.classList.toggle("lit", drive * weight > 0.08);
  });
}
