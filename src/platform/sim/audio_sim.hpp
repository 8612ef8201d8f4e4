#pragma once
// A scripted microphone for tests: its presence, default configuration and
// failures are set up front, and buffers reach the running stream only when
// the test pushes them, on the test's own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/audio.hpp"

namespace velko {

class SimulatedAudioHost final : public AudioHost {
 public:
  struct Script {
    bool has_device = true;
    std::expected<InputConfig, std::string> config = InputConfig{1, 48000, SampleFormat::f32};
    std::string build_error;    // not empty: building the stream fails with it
    std::string start_error;    // not empty: starting the stream fails with it
    bool config_fault = false;  // asking for the configuration throws
    bool monitor = false;       // the device records the speakers
  };

  SimulatedAudioHost();
  explicit SimulatedAudioHost(Script script);

  void set_script(Script script);
  // While held, asking the device for its configuration blocks: a sound
  // server that stopped answering.
  void hold_device();
  void release_device();

  // Hands one interleaved buffer to the playing stream; false when none plays.
  bool push(std::span<const std::int16_t> samples);
  bool push(std::span<const float> samples);
  // Reports a stream error to the playing stream; false when none plays.
  bool raise_error(const std::string& text);

  // True once at least `built` streams were built and no device handle and
  // no stream is left open (waits at most `limit`).
  bool wait_until_closed(std::chrono::milliseconds limit, int built = 0);
  int streams_built() const;

  std::unique_ptr<Microphone> default_input_device() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velko
