#pragma once
// The microphone recorder: one thread per recording keeps the device's
// stream open between `start_recording` and `stop_recording`; the stream's
// callback mixes each buffer down to mono into the shared sample buffer and
// updates `MIC_LEVEL`. While the key is held `take_recording_chunk` hands out
// the new samples as 24 kHz PCM; on release `stop_recording` trims the
// recording around the voice and answers a 16 kHz (or device-rate) WAV.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.hpp"

namespace velko {

// Mono samples at the device rate, shared by the recording, the stream's
// callback and the recorder thread.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// What the recorder thread ends with.
struct CapturedAudio {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};
using RecorderOutcome = std::expected<CapturedAudio, std::string>;

// The stop channel: closing it (or sending) ends the recorder thread's wait.
class StopChannel {
 public:
  void send();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  bool stopped_ = false;
};

// The sending end; dropping it closes the channel.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  StopSender(StopSender&&) = default;
  StopSender& operator=(StopSender&&) = default;
  ~StopSender();
  void send() const;

 private:
  std::shared_ptr<StopChannel> channel_;
};

class Recording {
 public:
  Recording(StopSender stop, std::thread thread, std::future<RecorderOutcome> outcome,
            std::shared_ptr<SampleBuffer> samples, std::uint32_t sample_rate);
  // Ends the thread when the recording is dropped without a stop.
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  StopSender stop;
  std::thread thread;
  std::future<RecorderOutcome> outcome;  // holds an exception when the thread faulted
  std::shared_ptr<SampleBuffer> samples;
  std::size_t chunk_pos = 0;
  std::uint32_t sample_rate = 0;
};

// How long `start_recording` waits for the device before it gives up.
inline constexpr std::chrono::milliseconds kRecorderReadyLimit{5000};

// The managed state of the recorder: the running recording, none while no
// recording runs. Taken before the recording's sample buffer.
struct RecorderState {
  std::mutex mutex;
  std::shared_ptr<Recording> recording;
};

std::expected<void, std::string> start_recording(RecorderState& state, AudioHost& host,
                                                 std::chrono::milliseconds ready_limit = kRecorderReadyLimit);
std::expected<std::string, std::string> stop_recording(RecorderState& state);
std::string take_recording_chunk(RecorderState& state);

// ---- the pieces, open to the tests and the benchmark -------------------------

// Mix-down of an interleaved buffer to mono (16-bit samples scaled by 1/32767).
std::vector<float> chunk_input_samples(std::span<const std::int16_t> interleaved, std::uint16_t channels);
std::vector<float> chunk_input_samples(std::span<const float> interleaved, std::uint16_t channels);

void on_input_i16(std::span<const std::int16_t> interleaved, std::uint16_t channels, SampleBuffer& buffer);
void on_input_f32(std::span<const float> interleaved, std::uint16_t channels, SampleBuffer& buffer);
void on_input_error(const std::string& text);

std::vector<float> resample_linear(std::span<const float> samples, double step, std::size_t count);

// clamp(x, -1, 1) * 32767 truncated toward zero.
std::int16_t to_pcm16(float sample);

// The canonical 44-byte-header 16-bit mono WAV.
std::expected<std::vector<std::uint8_t>, std::string> wav_bytes(std::span<const float> samples,
                                                                std::uint32_t sample_rate);

// Steps after the thread has ended: the length and silence checks, the trim,
// the resampling to 16 kHz and the base64 WAV.
std::expected<std::string, std::string> finish_recording(std::span<const float> samples, std::uint32_t sample_rate);

// Base64 of the 16-bit PCM of `samples` resampled from `sample_rate` to 24 kHz.
std::string encode_chunk(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace velko
