/*
 * Reports what the current player is playing, controls it with volume fades, and lowers its audio
 * sessions while ducking is on. The player comes from the media sessions and its sound from the
 * audio sessions; player_audio_sessions links the two through the app id. MediaMemory carries the
 * cover cache, the saved volumes and the duck flag from call to call. media_control and media_duck
 * hold MEDIA_LOCK from start to end, so their fades do not overlap, and take the mutexes of single
 * fields after it.
 */
#include "desktop/media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>

#include "common/text.hpp"

namespace velko {
namespace {

// The key must be written in lower case, or the search in lower-cased text will not find it.
struct NamedPlayer {
  std::string_view key;
  std::string_view name;
};

// Searched in order; the key is a substring of the lower-cased app id.
constexpr std::array<NamedPlayer, 17> PLAYER_NAMES{{
    {"spotify", "Spotify"},
    {"chrome", "Chrome"},
    {"msedge", "Edge"},
    {"firefox", "Firefox"},
    {"308046b0af4a39cb", "Firefox"},
    {"brave", "Brave"},
    {"opera", "Opera"},
    {"applemusic", "Apple Music"},
    {"itunes", "iTunes"},
    {"zunemusic", "Reproductor multimedia"},
    {"vlc", "VLC"},
    {"tidal", "TIDAL"},
    {"deezer", "Deezer"},
    {"amazon", "Amazon Music"},
    {"foobar", "foobar2000"},
    {"aimp", "AIMP"},
    {"musicbee", "MusicBee"},
}};

struct PlayerProcess {
  std::string_view key;
  std::string_view exe;
};

// Which executable plays for an app id; first match wins.
constexpr std::array<PlayerProcess, 8> PLAYER_PROCESSES{{
    {"spotify", "spotify.exe"},
    {"chrome", "chrome.exe"},
    {"msedge", "msedge.exe"},
    {"308046b0af4a39cb", "firefox.exe"},
    {"firefox", "firefox.exe"},
    {"brave", "brave.exe"},
    {"opera", "opera.exe"},
    {"vlc", "vlc.exe"},
}};

// Ticks of 100 ns from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
// A session quieter than this is taken to have been muted, not set low.
constexpr float kSilent = 0.02f;
// Volume writes per fade. The duration is divided by it in whole milliseconds, so 450 ms becomes
// 16 pauses of 28 ms, or 448 ms.
constexpr int kFadeSteps = 16;

// A tick is 100 ns, so 25,000,000 ticks give 2500 ms. A missing or negative time counts as 0,
// which also keeps the unsigned cast from producing a huge number.
std::uint64_t ticks_to_ms(std::optional<std::int64_t> ticks) {
  if (!ticks || *ticks < 0) return 0;
  return static_cast<std::uint64_t>(*ticks / 10000);
}

// The sessions of the output device that commands may touch: a readable
// process id other than 0 and this process's own.
std::vector<std::shared_ptr<AudioSession>> eligible_sessions(AudioSessionFacility& audio) {
  auto listed = audio.sessions();
  // A failed listing looks like an empty one, so callers then change no volume at all.
  if (!listed) return {};
  const std::uint32_t own = audio.own_pid();
  std::vector<std::shared_ptr<AudioSession>> out;
  for (auto& session : *listed) {
    const auto pid = session->pid();
    if (!pid || *pid == 0 || *pid == own) continue;
    out.push_back(std::move(session));
  }
  return out;
}

std::optional<std::string> player_executable(std::string_view lower) {
  for (const auto& row : PLAYER_PROCESSES)
    if (lower.find(row.key) != std::string_view::npos) return std::string(row.exe);
  // An app id that is itself a program path names its own executable: "c:\apps\foo.exe" gives
  // "foo.exe".
  if (lower.ends_with(".exe")) {
    const auto slash = lower.rfind('\\');
    return std::string(slash == std::string_view::npos ? lower : lower.substr(slash + 1));
  }
  return std::nullopt;
}

void set_levels(const std::vector<std::shared_ptr<AudioSession>>& items, const std::vector<float>& levels) {
  // Sessions and levels are paired by index, and whatever the longer list has left over is not
  // touched.
  const std::size_t n = std::min(items.size(), levels.size());
  for (std::size_t k = 0; k < n; ++k) items[k]->set_volume(levels[k]);  // a failed write is ignored
}

void sleep_ms(Clock& clock, std::uint32_t ms) { clock.sleep_for(std::chrono::milliseconds(ms)); }

// The clamp keeps the cast to unsigned in range, and the fraction is dropped: 57.5 becomes 57,
// written as 39.
std::string hex_color(double r, double g, double b) {
  // The weighted mean of many equal pixels may land a rounding error below
  // their value; that error must not cost the channel a whole step.
  const auto channel = [](double v) { return static_cast<unsigned>(std::trunc(std::clamp(v + 1e-9, 0.0, 255.0))); };
  return fmt::format("#{:02x}{:02x}{:02x}", channel(r), channel(g), channel(b));
}

}  // namespace

// The keys repeat the field names of MediaState. A field added there reaches the record only if it
// is added here too.
Record write_media_state(const MediaState& state) {
  Record out = Record::object();
  out["title"] = state.title;
  out["artist"] = state.artist;
  out["album"] = state.album;
  out["app_id"] = state.app_id;
  out["app_name"] = state.app_name;
  out["playing"] = state.playing;
  out["position_ms"] = state.position_ms;
  out["duration_ms"] = state.duration_ms;
  out["measured_at_ms"] = state.measured_at_ms;
  out["cover"] = state.cover;
  out["color"] = state.color;
  return out;
}

// A session whose state cannot be read counts as not playing.
bool is_playing(MediaSession& session) { return session.playing().value_or(false); }

std::shared_ptr<MediaSession> current_media_session(MediaFacility& media) {
  auto manager = media.request_manager();
  if (!manager) return nullptr;
  auto current = manager->current();
  // The current session wins at once only while it plays; when paused, it gives way to the first
  // listed session that does play.
  if (current && is_playing(*current)) return current;
  auto sessions = manager->sessions();
  if (!sessions) return nullptr;
  for (auto& session : *sessions)
    if (is_playing(*session)) return session;
  return current;
}

std::string cover_accent_color(const Image& rgb) {
  double sum_r = 0;
  double sum_g = 0;
  double sum_b = 0;
  double total = 0;
  // Three bytes per pixel; the bound on i + 2 leaves out an incomplete pixel at the end.
  for (std::size_t i = 0; i + 2 < rgb.pixels.size(); i += 3) {
    const double r = rgb.pixels[i];
    const double g = rgb.pixels[i + 1];
    const double b = rgb.pixels[i + 2];
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    // This also guarantees that mx is at least 40, so the division below has no zero divisor.
    if (mx < 40 || mn > 225) continue;  // too dark or too light to tint with
    const double saturation = (mx - mn) / mx;
    // Squaring lets vivid pixels dominate: (200, 100, 50) has saturation 0.75 and weighs 0.5825,
    // while a grey one weighs 0.02. That small constant keeps the total above zero for a grey
    // cover.
    const double w = saturation * saturation + 0.02;
    sum_r += w * r;
    sum_g += w * g;
    sum_b += w * b;
    total += w;
  }
  // No pixel was usable, so a neutral grey stands in and the division by zero is avoided.
  if (total == 0) return "#a1a1aa";
  const double r = sum_r / total;
  const double g = sum_g / total;
  const double b = sum_b / total;
  // Brightens until the strongest channel reaches 230, by at most 2.5 times, and does not darken.
  // A mean of (200, 100, 50) gets 1.15 and becomes #e67339; a strongest channel of 60 stops at
  // 150.
  const double f = std::clamp(230.0 / std::max({r, g, b, 1.0}), 1.0, 2.5);
  return hex_color(r * f, g * f, b * f);
}

// Detects the format, decodes, converts to RGB, fits the picture into the box and encodes it as
// JPEG; a failure at any step gives an empty cover. The colour is taken from the fitted picture,
// which leaves fewer pixels to weigh for a large cover. The key stays empty for media_state to
// fill in.
MediaMemory::Cover cover_of(std::span<const std::uint8_t> bytes) {
  const auto format = image_format_of_bytes(bytes);
  if (!format) return {};
  auto decoded = decode_image(bytes, *format);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return {};
  const Image rgb = to_rgb8(*decoded);
  const auto [width, height] = fit_into_box_enlarging(rgb.width, rgb.height, kCoverBox);
  const Image fitted = resize_triangle_float(rgb, width, height);
  auto jpeg = encode_jpeg(fitted, 85);
  if (!jpeg) return {};
  return MediaMemory::Cover{{}, "data:image/jpeg;base64," + base64_encode(*jpeg), cover_accent_color(fitted)};
}

std::string player_display_name(std::string_view app_id) {
  // An MPRIS player running more than once names each copy
  // "<player>.instance<n>"; the copies are the same player.
  if (const auto instance = app_id.rfind(".instance"); instance != std::string_view::npos) {
    app_id = app_id.substr(0, instance);
  }
  const std::string lower = to_lower_unicode(app_id);
  for (const auto& row : PLAYER_NAMES)
    if (lower.find(row.key) != std::string::npos) return std::string(row.name);
  std::string_view name = app_id;
  // Keeps what follows the last backslash or "!": "C:\Apps\Foo.exe" becomes "Foo.exe" and then
  // "Foo", and "Family!App" becomes "App".
  if (const auto cut = name.find_last_of("\\!"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  while (name.ends_with(".exe")) name.remove_suffix(4);
  return std::string(name);
}

std::optional<MediaState> media_state(MediaBackend& backend) {
  auto session = current_media_session(*backend.media);
  if (!session) return std::nullopt;
  auto properties = session->properties();
  // Without a title there is nothing to show, so the session is treated like no session.
  if (!properties || !properties->title || properties->title->empty()) return std::nullopt;
  MediaState state;
  state.title = *properties->title;
  state.artist = properties->artist.value_or("");
  state.album = properties->album.value_or("");
  state.app_id = session->app_id().value_or("");

  const auto timeline = session->timeline();
  state.position_ms = timeline ? ticks_to_ms(timeline->position) : 0;
  state.duration_ms = timeline ? ticks_to_ms(timeline->end) : 0;
  // The time now is the fallback; the player's own time of its last update replaces it below when
  // it is usable.
  state.measured_at_ms = backend.unix_time_ms();
  if (timeline && timeline->last_updated) {
    const std::int64_t t = *timeline->last_updated - kUnixEpochTicks;
    // At least 10,000 ticks, a whole millisecond after 1970, are required. An unset or earlier
    // time would otherwise turn into 0 or a huge unsigned value.
    if (t > 9999) state.measured_at_ms = static_cast<std::uint64_t>(t / 10000);
  }

  // The cover is decoded once per track; the lock is never held meanwhile.
  MediaMemory& memory = *backend.memory;
  // The separator keeps title "ab" with artist "c" apart from "a" with "bc". It also means the key
  // is not empty, so a cache entry with an empty key does not match.
  const std::string key = state.title + '\x01' + state.artist;
  std::optional<MediaMemory::Cover> cached;
  {
    std::lock_guard lock(memory.cover_cache_mutex);
    if (memory.COVER_CACHE.key == key) cached = memory.COVER_CACHE;
  }
  if (!cached) {
    // Stays empty when there is no thumbnail or it is no picture. That result is cached too, so
    // the same track is not read again on the next call.
    MediaMemory::Cover computed;
    if (auto bytes = session->thumbnail(kCoverMaxBytes)) computed = cover_of(*bytes);
    computed.key = key;
    // Two callers may compute the same cover at once, since the lock was free meanwhile; the later
    // one replaces the entry.
    std::lock_guard lock(memory.cover_cache_mutex);
    memory.COVER_CACHE = computed;
    cached = std::move(computed);
  }
  state.cover = std::move(cached->cover);
  state.color = std::move(cached->color);
  state.app_name = player_display_name(state.app_id);
  state.playing = is_playing(*session);
  return state;
}

// Matches sessions by executable when player_executable knows one, and otherwise by the program
// that owns the media session.
std::vector<std::shared_ptr<AudioSession>> player_audio_sessions(MediaBackend& backend, std::string_view app_id) {
  const std::string lower = to_lower_unicode(app_id);
  const auto exe = player_executable(lower);
  // A player neither the table nor its app id names is found by the program
  // that publishes its session, where the system tells; otherwise none of
  // its sessions are known, and no other program's are taken for them.
  std::optional<std::string> owner;
  if (!exe) {
    owner = backend.media->owner_program(app_id);
    if (!owner || owner->empty()) return {};
  }
  std::vector<std::shared_ptr<AudioSession>> out;
  for (auto& session : eligible_sessions(*backend.audio)) {
    const std::string program = session->program();
    // A known executable is compared by the audio facility's own rule, while an owner program must
    // match exactly.
    const bool taken = exe ? backend.audio->is_program(program, *exe) : program == *owner;
    if (taken) out.push_back(std::move(session));
  }
  return out;
}

std::vector<float> session_volumes(const std::vector<std::shared_ptr<AudioSession>>& items) {
  std::vector<float> out;
  out.reserve(items.size());
  // An unreadable volume counts as full level.
  for (const auto& item : items) out.push_back(item->volume().value_or(1.0f));
  return out;
}

// Finds the level each session should return to, in the order of items. While ducked, the saved
// levels are used and completed; when all sessions are silent, the remembered ones are used;
// otherwise the present levels are measured and saved. MEDIA_LOCK should be held around the call,
// as both callers do, because the entry is copied, worked on and written back under separate
// locks.
std::vector<float> reference_volumes(MediaMemory& memory, const std::string& app_id,
                                     const std::vector<std::shared_ptr<AudioSession>>& items, bool ducked) {
  std::optional<MediaMemory::SavedVolumes> saved;
  {
    std::lock_guard lock(memory.saved_volumes_mutex);
    saved = memory.SAVED_VOLUMES;
  }
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item->identity());
  const auto knows_all = [&] {
    return saved && std::ranges::all_of(ids, [&](const std::string& id) { return saved->levels.contains(id); });
  };
  // A level of 0.01 is taken as 1.0, while 0.05 stays as it is.
  const auto audible_or_muted = [](float v) { return v < kSilent ? 1.0f : v; };

  if (ducked && saved) {
    // While ducked the saved levels are the truth: a saved session is never
    // measured again (it reads lowered); one the entry lacks was lowered by
    // nobody, so its level now is its own, and it joins the entry so that
    // the unduck restores it too.
    std::vector<float> out;
    bool added = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (auto found = saved->levels.find(ids[k]); found != saved->levels.end()) {
        out.push_back(found->second);
        continue;
      }
      const float level = audible_or_muted(items[k]->volume().value_or(1.0f));
      saved->levels[ids[k]] = level;
      out.push_back(level);
      added = true;
    }
    if (added) {
      std::lock_guard lock(memory.saved_volumes_mutex);
      // Only the levels are written back, so the entry keeps its app id. It is tested again
      // because the lock was released in between.
      if (memory.SAVED_VOLUMES) memory.SAVED_VOLUMES->levels = saved->levels;
    }
    return out;
  }

  std::vector<float> current = session_volumes(items);
  // All conditions are needed: same player, every session known, and all of them silent. The test
  // for empty items matters because all_of is true for an empty list. Measuring here would save
  // 1.0 for each session and lose the user's levels.
  if (saved && saved->app_id == app_id && knows_all() && !items.empty() &&
      std::ranges::all_of(current, [](float v) { return v < kSilent; })) {
    // Silent (faded out): the remembered levels stand.
    std::vector<float> out;
    for (const auto& id : ids) out.push_back(saved->levels.at(id));
    return out;
  }
  // The entry is replaced as a whole, so levels of another player or of sessions that are gone do
  // not linger.
  MediaMemory::SavedVolumes fresh{app_id, {}};
  for (std::size_t k = 0; k < items.size(); ++k) {
    current[k] = audible_or_muted(current[k]);
    fresh.levels[ids[k]] = current[k];
  }
  std::lock_guard lock(memory.saved_volumes_mutex);
  memory.SAVED_VOLUMES = std::move(fresh);
  return current;
}

// Scales each level by a factor that goes from `from` to `to`, and blocks the caller for about
// duration_ms. The last step has t = 1 and so lands on `to`.
void fade_volumes(Clock& clock, const std::vector<std::shared_ptr<AudioSession>>& items,
                  const std::vector<float>& levels, float from, float to, std::uint32_t duration_ms) {
  const std::size_t n = std::min(items.size(), levels.size());
  const std::uint32_t pause = duration_ms / kFadeSteps;
  for (int i = 1; i <= kFadeSteps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(kFadeSteps);
    // Eases in and out: a quarter of the way gives 0.156, half gives 0.5. Ducking a level of 0.8
    // from 1 to 0.15 thus passes 0.8 * 0.575 = 0.46 midway.
    const float s = t * t * (3.0f - 2.0f * t);
    const float factor = from + (to - from) * s;
    for (std::size_t k = 0; k < n; ++k) {
      // A stream the system lets play above its nominal level keeps that boost.
      const float top = std::max(1.0f, levels[k]);
      items[k]->set_volume(std::clamp(levels[k] * factor, 0.0f, top));
    }
    sleep_ms(clock, pause);
  }
}

std::expected<void, std::string> media_control(MediaBackend& backend, const std::string& action) {
  MediaMemory& memory = *backend.memory;
  // Held through the fades, so a second command or a duck waits until this one has finished.
  std::lock_guard media_lock(memory.MEDIA_LOCK);
  auto session = current_media_session(*backend.media);
  if (!session) return std::unexpected(std::string("No hay música sonando"));
  const std::string app_id = session->app_id().value_or("");
  const bool playing = is_playing(*session);
  const auto sessions = player_audio_sessions(backend, app_id);
  bool ducked = false;
  {
    std::lock_guard lock(memory.duck_state_mutex);
    ducked = memory.DUCK_STATE;
  }
  std::vector<float> rest = reference_volumes(memory, app_id, sessions, ducked);
  // While ducked, the player starts and comes to rest at the lowered level: 0.8 becomes 0.12. The
  // saved levels stay unscaled for the unduck.
  if (ducked)
    for (float& level : rest) level *= kDuckedShare;
  Clock& clock = *backend.clock;

  const auto start = [&]() -> std::expected<void, std::string> {
    // Silenced before play, so the player does not burst in at full level ahead of the fade.
    set_levels(sessions, std::vector<float>(sessions.size(), 0.0f));
    auto played = session->play();
    sleep_ms(clock, 150);
    fade_volumes(clock, sessions, rest, 0.0f, 1.0f, 600);
    set_levels(sessions, rest);
    // Returned only after the levels are back, so a failed play does not leave the sessions at
    // zero.
    return played;
  };
  const auto stop = [&]() -> std::expected<void, std::string> {
    fade_volumes(clock, sessions, rest, 1.0f, 0.0f, 450);
    auto paused = session->pause();
    sleep_ms(clock, 120);
    // Back at its level, so the paused player is ready for the next play.
    set_levels(sessions, rest);
    return paused;
  };

  if (action == "play") {
    if (!playing) return start();
    // Already playing, so only the levels are put right. A second "play" does not restart the fade
    // from silence.
    set_levels(sessions, rest);
    return {};
  }
  if (action == "pause") {
    if (playing) return stop();
    set_levels(sessions, rest);
    return {};
  }
  if (action == "toggle") return playing ? stop() : start();
  // Skipping tracks does not fade; the player goes on at its present level.
  if (action == "next") return session->next();
  if (action == "prev") return session->previous();
  return std::unexpected(fmt::format("No conozco {}", action));
}

// Both locks are held through the fade, MEDIA_LOCK first and the duck mutex second. Keep that
// order, and the saved-volumes mutex last, wherever they are taken together.
void media_duck(MediaBackend& backend, bool on) {
  MediaMemory& memory = *backend.memory;
  std::lock_guard media_lock(memory.MEDIA_LOCK);
  std::lock_guard duck_lock(memory.duck_state_mutex);
  // Repeating a call changes nothing. Ducking twice would otherwise save the lowered levels as if
  // they were the user's own.
  if (on == memory.DUCK_STATE) return;
  Clock& clock = *backend.clock;

  if (!on) {
    // Whichever player is current now, the sessions that were lowered are
    // the saved ones: those that still exist go back to their own level.
    std::optional<MediaMemory::SavedVolumes> saved;
    {
      std::lock_guard lock(memory.saved_volumes_mutex);
      saved = memory.SAVED_VOLUMES;
    }
    std::vector<std::shared_ptr<AudioSession>> items;
    std::vector<float> levels;
    if (saved) {
      for (auto& session : eligible_sessions(*backend.audio)) {
        auto found = saved->levels.find(session->identity());
        if (found == saved->levels.end()) continue;
        items.push_back(std::move(session));
        levels.push_back(found->second);
      }
    }
    if (!items.empty()) {
      // Starts from the ducked share, since that is where the sessions were left, and so avoids a
      // jump.
      fade_volumes(clock, items, levels, kDuckedShare, 1.0f, 700);
      set_levels(items, levels);
    }
    // Cleared even when no saved session exists any more, so that the next duck can start afresh.
    memory.DUCK_STATE = false;
    return;
  }

  auto session = current_media_session(*backend.media);
  if (!session) return;
  const std::string app_id = session->app_id().value_or("");
  const auto items = player_audio_sessions(backend, app_id);
  // Nothing audible to lower. The flag stays off, so a later unduck has nothing to undo.
  if (items.empty() || !is_playing(*session)) return;
  const auto reference = reference_volumes(memory, app_id, items, false);
  // The levels in the saved entry remain the full ones; only the sessions themselves are lowered.
  fade_volumes(clock, items, reference, 1.0f, kDuckedShare, 400);
  memory.DUCK_STATE = true;
}

// The loudest peak among the player's sessions, and 0 when it has none. Unreadable peaks count as
// 0.
float media_level(MediaBackend& backend, std::string_view app_id) {
  float level = 0.0f;
  for (const auto& item : player_audio_sessions(backend, app_id)) {
    const float peak = item->peak().value_or(0.0f);
    // A NaN would make the comparison meaningless, so it is left out.
    if (!std::isnan(peak)) level = std::max(level, peak);
  }
  return level;
}

}  // namespace velko
