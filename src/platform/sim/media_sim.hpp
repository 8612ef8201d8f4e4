#pragma once
// Simulated media sessions and audio sessions on a virtual clock: sessions
// scripted with their properties, timeline, status, cover and refusals;
// audio sessions named and attributed as the Windows sessions are
// ("spotify.exe"). Every volume write and transport request is logged with
// the virtual time.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/media.hpp"
#include "platform/sim/clock_sim.hpp"

namespace velko {

struct SimulatedMediaSession {
  std::optional<std::string> app_id;
  std::optional<MediaProperties> properties;  // none: unreadable
  std::optional<MediaTimeline> timeline;      // none: unreadable
  std::optional<bool> playing;                // none: unreadable
  std::optional<std::vector<std::uint8_t>> thumbnail;
  // Refused requests ("play", "pause", "next", "previous") and their texts.
  std::map<std::string, std::string> refusals;
  bool fetchable = true;  // false: the list leaves it out
};

struct SimulatedAudioSession {
  std::string id;
  std::optional<std::uint32_t> pid;
  std::string program;  // as the Windows module name reads, lower-cased
  std::optional<float> volume;
  bool writable = true;
  std::optional<float> peak;
  bool controls = true;  // false: no volume control or meter, never listed
};

struct MediaLogEntry {
  Clock::Duration at{0};
  std::string line;  // "volume s1 0.5", "control Spotify.exe play"
};

class SimulatedMedia final : public MediaFacility, public AudioSessionFacility {
 public:
  std::unique_ptr<MediaSessionManager> request_manager() override;
  std::optional<std::string> owner_program(std::string_view app_id) override;
  std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() override;
  std::uint32_t own_pid() override;
  // Exactly, as the Windows backend compares module names.
  bool is_program(std::string_view program, std::string_view windows_exe) override;

  // `current`: the index of the system's current session, or none.
  void set_media_sessions(std::vector<SimulatedMediaSession> sessions, std::optional<std::size_t> current);
  void set_current(std::optional<std::size_t> current);
  void set_reachable(bool reachable);     // false: no manager
  void set_list_readable(bool readable);  // false: the list cannot be had
  void set_audio_sessions(std::vector<SimulatedAudioSession> sessions);
  void add_audio_session(SimulatedAudioSession session);
  void set_audio_reachable(bool reachable);
  void set_own_pid(std::uint32_t pid);
  void set_unix_start_ms(std::uint64_t ms);

  std::optional<float> volume_of(const std::string& id) const;
  std::optional<bool> playing_of(std::size_t session) const;
  std::shared_ptr<VirtualClock> clock() const { return clock_; }
  std::vector<MediaLogEntry> log() const;
  // The log as lines "<kind> <ms> <rest>" ("volume 25 s1 0.3625"), for the harness.
  std::vector<std::string> log_lines() const;
  std::shared_ptr<MediaBackend> backend();

 private:
  class Session;
  class Manager;
  class Audio;
  void record(std::string line);

  mutable std::mutex mutex_;
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MediaMemory> memory_ = std::make_shared<MediaMemory>();
  std::vector<SimulatedMediaSession> media_;
  std::optional<std::size_t> current_;
  bool reachable_ = true;
  bool list_readable_ = true;
  std::vector<SimulatedAudioSession> audio_;
  bool audio_reachable_ = true;
  std::uint32_t own_pid_ = 4242;
  std::uint64_t unix_start_ms_ = 1'700'000'000'000;
  std::vector<MediaLogEntry> log_;
  std::weak_ptr<SimulatedMedia> self_;
  friend std::shared_ptr<SimulatedMedia> make_simulated_media();
};

std::shared_ptr<SimulatedMedia> make_simulated_media();

// The media part of a harness scenario:
// {"media": {"current": index or null, "reachable": bool, "listable": bool,
//            "sessions": [{"app_id", "title", "artist", "album" (null: unreadable),
//                          "properties": false (unreadable), "status": "playing" or
//                          "paused" (null: unreadable), "position", "end", "updated"
//                          (ticks; "updated" since 1601), "timeline": false,
//                          "thumbnail": {"width", "height", "fill": "#rrggbb",
//                          "format": "png" or "jpeg"} or {"bytes": n},
//                          "refuse": {"play": "text", ...}, "fetchable": false}]},
//  "audio_sessions": [{"id", "pid", "program", "volume" (null: unreadable),
//                      "peak" (a number, "nan", or null), "writable", "controls"}],
//  "own_pid": n, "unix_ms": the wall time at the start}
std::expected<std::shared_ptr<SimulatedMedia>, std::string> load_media_scenario(const Record& scenario);
std::expected<std::shared_ptr<SimulatedMedia>, std::string> load_media_scenario_file(const std::filesystem::path& path);

}  // namespace velko
