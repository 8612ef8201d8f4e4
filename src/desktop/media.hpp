#pragma once
// The player's media session for the music strip (what plays, its cover and
// accent colour, play/pause/next/previous with soft fades) and the ducking
// of the player's own audio sessions while the assistant listens or speaks,
// with the player's output level for the strip's wave.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/image/image.hpp"
#include "common/json.hpp"
#include "platform/media.hpp"

namespace velko {

struct MediaState {
  std::string title;
  std::string artist;
  std::string album;
  std::string app_id;
  std::string app_name;
  bool playing = false;
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t measured_at_ms = 0;
  std::string cover;  // "data:image/jpeg;base64,..." or empty
  std::string color;  // "#rrggbb", or empty without a cover
  bool operator==(const MediaState&) const = default;
};

Record write_media_state(const MediaState& state);
inline Record to_json_record(const MediaState& state) { return write_media_state(state); }

// The largest cover read, in bytes, and the side of the square it is fitted into.
inline constexpr std::uint64_t kCoverMaxBytes = 8'000'000;
inline constexpr std::uint32_t kCoverBox = 160;
// Ducked players play at this share of their level.
inline constexpr float kDuckedShare = 0.15f;

// The session that plays (the current one first), else the current one.
std::shared_ptr<MediaSession> current_media_session(MediaFacility& media);
bool is_playing(MediaSession& session);

std::optional<MediaState> media_state(MediaBackend& backend);
// The cover of a track: the data URL and accent colour, both empty when the
// bytes are no picture.
MediaMemory::Cover cover_of(std::span<const std::uint8_t> bytes);
std::string cover_accent_color(const Image& rgb);
std::string player_display_name(std::string_view app_id);

std::expected<void, std::string> media_control(MediaBackend& backend, const std::string& action);

// The player's audio sessions, in enumeration order.
std::vector<std::shared_ptr<AudioSession>> player_audio_sessions(MediaBackend& backend, std::string_view app_id);
std::vector<float> session_volumes(const std::vector<std::shared_ptr<AudioSession>>& items);
std::vector<float> reference_volumes(MediaMemory& memory, const std::string& app_id,
                                     const std::vector<std::shared_ptr<AudioSession>>& items, bool ducked);
void fade_volumes(Clock& clock, const std::vector<std::shared_ptr<AudioSession>>& items,
                  const std::vector<float>& levels, float from, float to, std::uint32_t duration_ms);

void media_duck(MediaBackend& backend, bool on);
float media_level(MediaBackend& backend, std::string_view app_id);

}  // namespace velko
