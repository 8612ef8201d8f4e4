// The music strip: follows what the media player plays, shows a new track
// in the notch for 5 s with a live wave, gives island home a player with
// its controls, and lowers the player's volume while the buddy listens or
// speaks.

import { element_maker } from "../common/dom.js";
import {
  format_media_time,
  level_target,
  media_accent,
  media_position,
  next_media,
  same_track,
  scale_colour,
} from "./media_rules.js";

const POLL_MS = 1500;
const FIRST_POLL_MS = 1200;
const STRIP_MS = 5000;
const LEVEL_MS = 90;
const PLAYER_REFRESH_MS = 500;
const TOGGLE_DELAY_MS = 280;
const CONTROL_GRACE_MS = 2500;
const LAYERS = [
  [0.45, 0.7, 1.3, 1, 0.9],
  [0.75, 1.1, 1.9, 0.8, 0.85],
  [1, 1.6, 2.6, 0.65, 0.85],
  [1.35, 2.2, 3.4, 0.45, 0.8],
];

export class WaveMeter {
  constructor(canvas, frames, ratio = () => 1) {
    this.canvas = canvas;
    this.frames = frames;
    this.ratio = ratio;
    this.level = 0;
    this.target = 0;
    this.phase = 0;
    this.running = false;
    this.color = "#a1a1aa";
    this.last = null;
  }
  setColor(color) {
    this.color = color;
  }
  setLevel(v) {
    this.target = level_target(v);
  }
  start() {
    if (this.running) return;
    this.running = true;
    const loop = (t) => {
      if (!this.running) return;
      this.draw(t);
      this.frames.request(loop);
    };
    this.frames.request(loop);
  }
  stop() {
    this.running = false;
    this.last = null;
  }
  draw(t) {
    const { canvas } = this;
    const width = Math.round(canvas.clientWidth * this.ratio());
    const height = Math.round(canvas.clientHeight * this.ratio());
    if (!width || !height) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const dt = this.last === null ? 16 : Math.min(64, t - this.last);
    this.last = t;
    const gap = this.target - this.level;
    this.level += gap * (gap > 0 ? 0.35 : 0.08);
    this.phase += dt * 0.0022;
    const context = canvas.getContext("2d");
    context.clearRect(0, 0, width, height);
    const peak = height * (0.12 + 0.88 * this.level);
    for (const [factor, speed, frequency, amplitude, opacity] of LAYERS) {
      context.fillStyle = scale_colour(this.color, factor);
      context.globalAlpha = opacity;
      context.beginPath();
      context.moveTo(0, height);
      for (let x = 0; x <= width; x += 2) {
        const n = x / width;
        const h =
          ((Math.sin(Math.PI * n) * (Math.sin(n * Math.PI * frequency + this.phase * speed) + 1)) / 2) *
          peak *
          amplitude;
        context.lineTo(x, height - h);
      }
      context.lineTo(width, height);
      context.closePath();
      context.fill();
    }
    context.globalAlpha = 1;
  }
}

// deps: document, window, invoke, clock, frames, overlay, notch() (the
// island's notch element), home_player_slot() (the home view's player slot
// or null), rebuild_home(), driving(), log.
export function create_music(deps) {
  const { document, invoke, clock, overlay, log } = deps;
  let current = null;
  let visible_until = 0;
  const times = { last_playing: -Infinity, last_titled: -Infinity };
  let ignore_until = 0;
  let toggle_timer = null;
  let ducked = false;
  let player = null; // {root, meter, time, bar, play, cover}

  const element = element_maker(document);

  const strip = element("div", "music-strip");
  const cover = element("img", "music-cover");
  const title = element("span", "music-title");
  const canvas = element("canvas", "music-wave");
  strip.append(cover, title, canvas);
  const strip_meter = new WaveMeter(canvas, deps.frames, () => deps.window.devicePixelRatio || 1);

  function strip_shown() {
    return Boolean(current) && overlay.o.state === "idle" && !deps.driving() && visible_until > clock.now();
  }

  function update_strip() {
    const notch = deps.notch();
    if (!notch) return;
    if (!strip.isConnected) notch.append(strip);
    const shown = strip_shown();
    notch.classList.toggle("music", shown);
    if (!shown) {
      strip_meter.stop();
      return;
    }
    cover.hidden = !current.cover;
    if (current.cover) cover.src = current.cover;
    const text = current.artist ? `${current.title} · ${current.artist}` : current.title;
    if (title.textContent !== text) title.textContent = text;
    strip_meter.setColor(media_accent(current));
    strip_meter.start();
  }

  function build_player() {
    player?.meter.stop();
    const root = element("div", "music-player");
    const wave = element("canvas", "music-player-wave");
    const art = current.cover ? element("img", "music-player-cover") : element("div", "music-player-tile");
    if (current.cover) art.src = current.cover;
    else {
      art.textContent = String(current.app_name ?? "?").slice(0, 1);
      art.style.background = media_accent(current);
    }
    const info = element("div", "music-player-info");
    const badge = element("span", "music-badge", current.app_name ?? "");
    info.append(element("b", "", current.title ?? ""), element("span", "", current.artist || current.album || ""), badge);
    const time = element("div", "music-time");
    const elapsed = element("span");
    const track = element("div", "music-track");
    const bar = element("div", "music-bar");
    bar.style.background = media_accent(current);
    track.append(bar);
    const remaining = element("span");
    time.append(elapsed, track, remaining);
    const controls = element("div", "music-controls");
    const make = (text, action, class_name = "") => {
      const button = element("button", class_name, text);
      button.type = "button";
      button.title = text;
      button.addEventListener("click", () => media_action(action));
      return button;
    };
    const play = make("⏯", "toggle", "music-play");
    controls.append(make("Anterior", "prev"), play, make("Siguiente", "next"));
    root.append(wave, art, info, time, controls);
    const meter = new WaveMeter(wave, deps.frames, () => deps.window.devicePixelRatio || 1);
    meter.setColor(media_accent(current));
    meter.start();
    player = { root, meter, elapsed, remaining, bar, play, art };
    refresh_player();
    return root;
  }

  function refresh_player() {
    if (!player || !current) return;
    const now = clock.now();
    const position = media_position(current, now);
    const duration = Number(current.duration_ms ?? 0);
    player.elapsed.textContent = format_media_time(position);
    player.remaining.textContent = duration ? "-" + format_media_time(duration - position) : "";
    player.bar.style.width = duration ? `${(position / duration) * 100}%` : "0%";
    player.play.title = current.playing ? "Pausa" : "Reproducir";
    player.art.classList.toggle("paused", !current.playing);
  }

  async function poll() {
    let read = null;
    try {
      read = (await invoke("media_state")) ?? null;
    } catch {
      read = null;
    }
    const now = clock.now();
    if (now < ignore_until && same_track(read, current)) return;
    const step = next_media(read, current, times, now);
    if (step.show) {
      visible_until = now + STRIP_MS;
      clock.set_timeout(update_strip, STRIP_MS + 1);
    }
    current = step.current;
    update_strip();
    if (step.changed) deps.rebuild_home?.();
  }

  function media_action(action) {
    if (action === "toggle") {
      if (!current) return;
      const now = clock.now();
      current = {
        ...current,
        playing: !current.playing,
        position_ms: media_position(current, now),
        measured_at_ms: now,
      };
      refresh_player();
      ignore_until = now + CONTROL_GRACE_MS;
      if (toggle_timer !== null) clock.clear_timeout(toggle_timer);
      const wanted = current.playing ? "play" : "pause";
      toggle_timer = clock.set_timeout(() => {
        toggle_timer = null;
        Promise.resolve(invoke("media_control", { action: wanted }))
          .catch((error) => log.error("música", error))
          .finally(() => {
            ignore_until = clock.now() + 400;
            clock.set_timeout(poll, 450);
          });
      }, TOGGLE_DELAY_MS);
      return;
    }
    ignore_until = clock.now() + CONTROL_GRACE_MS;
    Promise.resolve(invoke("media_control", { action }))
      .catch((error) => log.error("música", error))
      .finally(() => {
        ignore_until = clock.now() + 300;
        clock.set_timeout(poll, 350);
      });
  }

  async function level() {
    if (current && (strip_shown() || player)) {
      if (player && !player.root.isConnected) {
        player.meter.stop();
        player = null;
      }
      let value = 0;
      if (current.playing) {
        try {
          value = Number(await invoke("media_level", { appId: current.app_id })) || 0;
        } catch {
          value = 0;
        }
      }
      strip_meter.setLevel(value);
      player?.meter.setLevel(value);
    }
  }

  function duck_media_while_talking(state = overlay.o.state) {
    const on = state === "speaking" || state === "listening";
    if (on === ducked) return;
    ducked = on;
    Promise.resolve(invoke("media_duck", { on })).catch(() => {});
  }

  return {
    start() {
      clock.set_timeout(function first() {
        poll();
        const again = () => {
          poll();
          clock.set_timeout(again, POLL_MS);
        };
        clock.set_timeout(again, POLL_MS);
      }, FIRST_POLL_MS);
      const tick = () => {
        level();
        clock.set_timeout(tick, LEVEL_MS);
      };
      clock.set_timeout(tick, LEVEL_MS);
      const times_row = () => {
        refresh_player();
        clock.set_timeout(times_row, PLAYER_REFRESH_MS);
      };
      clock.set_timeout(times_row, PLAYER_REFRESH_MS);
    },
    on_state(state) {
      update_strip();
      duck_media_while_talking(state);
    },
    current: () => current,
    build_player,
    media_action,
    strip_shown,
  };
}
