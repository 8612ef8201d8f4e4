#pragma once
// The media sessions that players publish (the system media transport
// controls on Windows, MPRIS players on Linux) and the per-program audio
// sessions of the output device (Core Audio sessions, PulseAudio sink
// inputs): what the music strip reads and drives, and what ducking lowers.
// Every reading may fail; a failure reads as none.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace velko {

// Text properties of the track; each none when it cannot be read.
struct MediaProperties {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
};

// Times in 100-nanosecond ticks, as the Windows timeline gives them.
struct MediaTimeline {
  std::optional<std::int64_t> position;
  std::optional<std::int64_t> end;
  // When the position was measured, in ticks since 1601-01-01 (UTC); none
  // where the system does not say.
  std::optional<std::int64_t> last_updated;
};

class MediaSession {
 public:
  virtual ~MediaSession() = default;
  virtual std::optional<std::string> app_id() = 0;
  // None: the properties as a whole cannot be read.
  virtual std::optional<MediaProperties> properties() = 0;
  virtual std::optional<MediaTimeline> timeline() = 0;
  // Whether the playback status is Playing; none when it cannot be read.
  virtual std::optional<bool> playing() = 0;
  // The cover's bytes; none without a cover, when it is empty or larger
  // than `max_bytes` (told before the bytes are read), or unreadable.
  virtual std::optional<std::vector<std::uint8_t>> thumbnail(std::uint64_t max_bytes) = 0;
  // Transport requests; the error is the system's text for a refusal.
  virtual std::expected<void, std::string> play() = 0;
  virtual std::expected<void, std::string> pause() = 0;
  virtual std::expected<void, std::string> next() = 0;
  virtual std::expected<void, std::string> previous() = 0;
};

// One look at the sessions.
class MediaSessionManager {
 public:
  virtual ~MediaSessionManager() = default;
  // The session the system calls current; null when there is none.
  virtual std::shared_ptr<MediaSession> current() = 0;
  // Every session in the system's order (one that cannot be fetched is left
  // out); none when the list cannot be had at all.
  virtual std::optional<std::vector<std::shared_ptr<MediaSession>>> sessions() = 0;
};

class MediaFacility {
 public:
  virtual ~MediaFacility() = default;
  // Null when the sessions cannot be reached.
  virtual std::unique_ptr<MediaSessionManager> request_manager() = 0;
  // The lower-cased executable file name of the program that publishes the
  // session of `app_id`, where the system can tell (none on Windows, where
  // the app id names it).
  virtual std::optional<std::string> owner_program(std::string_view app_id) = 0;
};

// One audio session of the output device that can be controlled: the
// facility lists only sessions with both a volume control and a peak meter.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // Names the session for as long as it lives (stable between commands).
  virtual std::string identity() = 0;
  virtual std::optional<std::uint32_t> pid() = 0;
  // The lower-cased file name of the executable that plays it; empty when
  // it cannot be told.
  virtual std::string program() = 0;
  // Linear volume, 1 the stream's nominal level.
  virtual std::optional<float> volume() = 0;
  // False when the write fails.
  virtual bool set_volume(float volume) = 0;
  // The current output peak, 0..1.
  virtual std::optional<float> peak() = 0;
};

class AudioSessionFacility {
 public:
  virtual ~AudioSessionFacility() = default;
  // The sessions in enumeration order; none when the device or its session
  // list cannot be reached.
  virtual std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() = 0;
  virtual std::uint32_t own_pid() = 0;
  // Whether `program` (as `AudioSession::program` names it) is the program
  // `windows_exe` names the way the Windows tables do ("spotify.exe").
  virtual bool is_program(std::string_view program, std::string_view windows_exe) = 0;
};

// What the media commands remember between calls, one set per backend (so
// one per application). Lock order: media_lock, then ducked, then saved.
struct MediaMemory {
  struct Cover {
    std::string key;
    std::string cover;
    std::string color;
  };
  struct SavedVolumes {
    std::string app_id;
    // The levels before the assistant lowered them, by session identity.
    std::map<std::string, float> levels;
  };
  std::mutex cover_cache_mutex;
  Cover COVER_CACHE;
  std::mutex MEDIA_LOCK;  // whoever changes player volumes holds it
  std::mutex duck_state_mutex;
  bool DUCK_STATE = false;
  std::mutex saved_volumes_mutex;
  std::optional<SavedVolumes> SAVED_VOLUMES;
};

struct MediaBackend {
  std::shared_ptr<MediaFacility> media;
  std::shared_ptr<AudioSessionFacility> audio;
  std::shared_ptr<Clock> clock;  // the fades' pauses
  // Milliseconds since 1970-01-01 (UTC), 0 before that.
  std::function<std::uint64_t()> unix_time_ms;
  std::shared_ptr<MediaMemory> memory = std::make_shared<MediaMemory>();
};

// The backend of this system's sessions, on the system clock and the wall
// clock.
inline std::shared_ptr<MediaBackend> system_media_backend(std::shared_ptr<MediaFacility> media,
                                                          std::shared_ptr<AudioSessionFacility> audio) {
  auto backend = std::make_shared<MediaBackend>();
  backend->media = std::move(media);
  backend->audio = std::move(audio);
  backend->clock = std::make_shared<SystemClock>();
  backend->unix_time_ms = [] {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, since.count()));
  };
  return backend;
}

// The media backend, opened at its first use (a failed opening is tried
// again at the next one); it needs no display.
class MediaConnection {
 public:
  explicit MediaConnection(std::function<std::expected<std::shared_ptr<MediaBackend>, std::string>()> open)
      : open_(std::move(open)) {}
  explicit MediaConnection(std::shared_ptr<MediaBackend> backend) : backend_(std::move(backend)) {}

  std::expected<std::shared_ptr<MediaBackend>, std::string> get() {
    std::lock_guard lock(mutex_);
    if (backend_) return backend_;
    if (!open_) return std::unexpected(std::string("no media backend to open"));
    auto opened = open_();
    if (opened) backend_ = *opened;
    return opened;
  }

 private:
  std::mutex mutex_;
  std::function<std::expected<std::shared_ptr<MediaBackend>, std::string>()> open_;
  std::shared_ptr<MediaBackend> backend_;
};

}  // namespace velko
