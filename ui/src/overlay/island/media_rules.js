// What the music strip and player read from a media state: its colour, its
// position now, its times as text and whether two states are one track.

export const DEFAULT_ACCENT = "#a1a1aa";

export const APP_COLOURS = {
  Spotify: "#1ed760",
  Chrome: "#4285f4",
  Edge: "#2ea8f0",
  Firefox: "#ff8a1f",
  Brave: "#ff5a2a",
  Opera: "#ff3b4e",
  "Apple Music": "#fa4b6b",
  iTunes: "#fa4b6b",
  VLC: "#ff8800",
  TIDAL: "#e8e8e8",
  Deezer: "#a238ff",
  "Amazon Music": "#25d1da",
};

export function media_accent(state) {
  if (!state) return DEFAULT_ACCENT;
  if (state.cover && state.color) return state.color;
  return APP_COLOURS[state.app_name] ?? state.color ?? DEFAULT_ACCENT;
}

export function media_position(state, now) {
  const base = Number(state?.position_ms ?? 0);
  const moved = state?.playing ? Math.max(0, now - Number(state.measured_at_ms ?? now)) : 0;
  const duration = Number(state?.duration_ms ?? 0);
  const position = base + moved;
  return duration ? Math.min(position, duration) : position;
}

export function format_media_time(ms) {
  const total = Math.max(0, Math.round(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

export function same_track(a, b) {
  return Boolean(a && b && a.title === b.title && a.artist === b.artist && a.app_id === b.app_id);
}

export function level_target(v) {
  return Math.min(1, Math.max(0, v) ** 0.6 * 1.15);
}

// A channel scaled by f: below 1 darker, from 1 up toward white by f - 1.
export function scale_colour(hex, f) {
  const value = parseInt(String(hex).replace("#", ""), 16);
  const channels = [(value >> 16) & 255, (value >> 8) & 255, value & 255].map((c) =>
    Math.round(f < 1 ? c * f : c + (255 - c) * Math.min(1, f - 1)),
  );
  return `rgb(${channels.join(", ")})`;
}

// What the media poll decides, from the state read, the current media and
// the times kept. Answers the next current media, whether the strip shows
// anew and whether the track changed.
export function next_media(read, current, times, now) {
  if (read?.playing) times.last_playing = now;
  if (read?.title) times.last_titled = now;
  let candidate = read && (read.playing || now - times.last_playing < 600000) ? read : null;
  // The grace bridges gaps in the reads (a failing or empty state); a paused
  // track read again after its 10 minutes is gone, not kept by the grace.
  if (!candidate && current && !read?.title && now - times.last_titled < 4000) candidate = current;
  const show =
    Boolean(candidate) && ((current && !same_track(candidate, current)) || (!current && Boolean(candidate.playing)));
  const changed = Boolean(candidate || current) && !same_track(candidate, current);
  return { current: candidate, show, changed };
}
