/*
 * Records the default microphone on a thread of its own and hands the sound out as base64, either
 * in chunks while it runs or as one trimmed WAV at the end. start_recording waits until the thread
 * reports that capture runs or why it cannot; the device callback then mixes each block to mono
 * and appends it to the shared SampleBuffer. take_recording_chunk copies what is new from that
 * buffer, while stop_recording signals the thread, joins it and encodes all samples.
 * RecorderState's mutex guards the one recording, and the buffer has its own.
 */
#include "desktop/recorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/text.hpp"
#include "desktop/mic_level.hpp"

namespace velko {
namespace {

constexpr char kNoMicrophone[] = "No encontré ningún micrófono";
// Used as a format string, so it has to keep exactly one placeholder, for the name of the sample
// format.
constexpr char kUnsupportedFormat[] = "Formato de micrófono no soportado: {}";
constexpr char kClosedChannel[] = "receiving on a closed channel";
constexpr char kNoAnswer[] = "El micrófono no respondió a tiempo";
constexpr char kNoRecording[] = "No había grabación en curso";
constexpr char kThreadFailed[] = "El hilo de grabación falló";
constexpr char kTooShort[] = "sin-audio";
constexpr char kSilent[] = "sin-microfono";
constexpr char kWavTooLong[] = "La grabación es demasiado larga para un archivo WAV";

constexpr float kSilenceLimit = 0.0001f;  // every sample below it: the microphone gave nothing
// Well above kSilenceLimit: a recording between the two is faint but not silent, and is kept
// without trimming.
constexpr float kVoiceLimit = 0.012f;     // samples above it count as voice for the trim
constexpr std::uint32_t kWavRate = 16000;
constexpr std::uint32_t kChunkRate = 24000;

// What the recorder thread reports once capture runs (or why it cannot).
struct ReadyReport {
  std::shared_ptr<SampleBuffer> buffer;
  std::uint32_t sample_rate = 0;
};
using ReadyMessage = std::expected<ReadyReport, std::string>;

// floor(value) as an index: negative and NaN give 0, too large gives the maximum.
std::size_t saturating_index(double value) {
  // Written as a negated comparison so that NaN, for which every comparison is false, lands here
  // too.
  if (!(value > 0.0)) return 0;
  const double floored = std::floor(value);
  if (floored >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(floored);
}

// Averages each frame of interleaved samples into one: stereo 0.2, 0.4 gives 0.3. An incomplete
// last frame is still divided by the full channel count, as if the missing channels were silent.
// Zero channels give no samples, which also avoids dividing by zero.
template <class T, class ToFloat>
std::vector<float> mix_down(std::span<const T> interleaved, std::uint16_t channels, ToFloat to_float) {
  std::vector<float> mono;
  if (channels == 0) return mono;
  const std::size_t width = channels;
  const float divisor = static_cast<float>(channels);
  // Rounded up to leave room for an incomplete last frame.
  mono.reserve((interleaved.size() + width - 1) / width);
  for (std::size_t frame = 0; frame < interleaved.size(); frame += width) {
    const std::size_t end = std::min(frame + width, interleaved.size());
    float sum = 0.0f;
    for (std::size_t i = frame; i < end; ++i) sum += to_float(interleaved[i]);
    mono.push_back(sum / divisor);
  }
  return mono;
}

void append_input(std::vector<float> mono, SampleBuffer& buffer) {
  if (!mono.empty()) {
    // Root mean square of the block: samples 0.3 and -0.4 give the square root of 0.125, about
    // 0.35. An empty block leaves the last level standing.
    float squares = 0.0f;
    for (const float sample : mono) squares += sample * sample;
    MIC_LEVEL.store(std::sqrt(squares / static_cast<float>(mono.size())), std::memory_order_relaxed);
  }
  // Taken only for the append, after the mixing and the level are done, so readers of the buffer
  // are held up as briefly as possible.
  std::lock_guard lock(buffer.mutex);
  buffer.samples.insert(buffer.samples.end(), mono.begin(), mono.end());
}

// From 48000 to 24000 the step is 2, so 960 samples become 480. The source rate must not be 0,
// because the step would be 0 and the count would saturate; encode_chunk turns that rate away
// first.
std::vector<float> resample_to(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
  const double step = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  const std::size_t count = saturating_index(static_cast<double>(samples.size()) / step);
  return resample_linear(samples, step, count);
}

// Low byte first, as WAV requires, whatever the byte order of the machine.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xffu));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xffu));
}

void put_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples) {
  for (const float sample : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));
}

// Runs on the recorder thread from opening the device to handing over the samples. It answers
// through `ready` exactly once, either in `fail` or when capture has begun; a second set_value
// would throw. So `fail` may not be used after the success report.
RecorderOutcome recorder_thread(StopChannel& stop, std::promise<ReadyMessage>& ready, AudioHost& host) {
  const auto fail = [&](std::string text) -> RecorderOutcome {
    ready.set_value(std::unexpected(text));
    return std::unexpected(std::move(text));
  };
  auto device = host.default_input_device();
  if (!device) return fail(kNoMicrophone);
  // Recording the speakers would send silence, or the assistant's own voice,
  // as if the user had spoken.
  if (device->hears_the_speakers()) return fail(kSilent);
  auto config = device->default_input_config();
  if (!config) return fail(config.error());

  auto buffer = std::make_shared<SampleBuffer>();
  const std::uint16_t channels = config->channels;
  InputDataCallback on_data;
  switch (config->format) {
    case SampleFormat::i16:
      // The callback shares ownership of the buffer, so the buffer lives as long as either the
      // stream or the recording needs it.
      on_data = [buffer, channels](InputBuffer data) {
        // A block of another sample type than the one configured is ignored.
        if (const auto* samples = std::get_if<std::span<const std::int16_t>>(&data)) {
          on_input_i16(*samples, channels, *buffer);
        }
      };
      break;
    case SampleFormat::f32:
      on_data = [buffer, channels](InputBuffer data) {
        if (const auto* samples = std::get_if<std::span<const float>>(&data)) on_input_f32(*samples, channels, *buffer);
      };
      break;
    default:
      return fail(fmt::format(kUnsupportedFormat, sample_format_name(config->format)));
  }
  auto stream = device->build_input_stream(*config, std::move(on_data), on_input_error);
  if (!stream) return fail(stream.error());
  if (auto started = (*stream)->play(); !started) {
    stream->reset();
    return fail(started.error());
  }
  device.reset();
  // From here the starter may return and other threads may read the buffer while the callback
  // fills it.
  ready.set_value(ReadyReport{buffer, config->sample_rate});

  stop.wait();
  stream->reset();  // no callback runs past this point
  // Done after the stream is gone, since a late callback would otherwise overwrite the zero.
  MIC_LEVEL.store(0.0f, std::memory_order_relaxed);
  std::vector<float> samples;
  {
    std::lock_guard lock(buffer->mutex);
    // Takes the whole recording without copying it. Chunks were only copied out of this buffer, so
    // nothing is missing here.
    samples.swap(buffer->samples);
  }
  return CapturedAudio{std::move(samples), config->sample_rate};
}

}  // namespace

void StopChannel::send() {
  std::lock_guard lock(mutex_);
  // The flag stays set, so a signal sent before wait begins is not lost, and later waits return at
  // once.
  stopped_ = true;
  signalled_.notify_all();
}

void StopChannel::wait() {
  std::unique_lock lock(mutex_);
  // The condition is checked again on each wake-up, which covers spurious ones.
  signalled_.wait(lock, [&] { return stopped_; });
}

// Dropping the sender counts as a stop signal, so each early return in start_recording also ends
// the thread.
StopSender::~StopSender() {
  if (channel_) channel_->send();
}

void StopSender::send() const {
  if (channel_) channel_->send();
}

Recording::Recording(StopSender stop_sender, std::thread recorder, std::future<RecorderOutcome> thread_outcome,
                     std::shared_ptr<SampleBuffer> buffer, std::uint32_t rate)
    : stop(std::move(stop_sender)),
      thread(std::move(recorder)),
      outcome(std::move(thread_outcome)),
      samples(std::move(buffer)),
      sample_rate(rate) {}

Recording::~Recording() {
  // The signal must come before the join, or the join would wait for ever. It cannot be left to
  // the member's destructor, which runs only after this body, when a std::thread that is still
  // joinable would end the program.
  if (thread.joinable()) {
    stop.send();
    thread.join();
  }
}

std::vector<float> chunk_input_samples(std::span<const std::int16_t> interleaved, std::uint16_t channels) {
  // Dividing by 32767 maps the largest value to 1.0. The lowest, -32768, falls just beyond -1 and
  // is clamped again in to_pcm16.
  return mix_down(interleaved, channels, [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
}

std::vector<float> chunk_input_samples(std::span<const float> interleaved, std::uint16_t channels) {
  return mix_down(interleaved, channels, [](float s) { return s; });
}

void on_input_i16(std::span<const std::int16_t> interleaved, std::uint16_t channels, SampleBuffer& buffer) {
  append_input(chunk_input_samples(interleaved, channels), buffer);
}

void on_input_f32(std::span<const float> interleaved, std::uint16_t channels, SampleBuffer& buffer) {
  append_input(chunk_input_samples(interleaved, channels), buffer);
}

void on_input_error(const std::string& text) {
  fmt::print(stderr, "error de micrófono: {}\n", text);
  std::fflush(stderr);
}

// Reads the input at positions 0, step, 2 * step and so on, and interpolates between neighbours:
// position 1.5 is halfway between samples 1 and 2. Positions past the end repeat the last sample.
// Empty input gives an empty result whatever the count.
std::vector<float> resample_linear(std::span<const float> samples, double step, std::size_t count) {
  std::vector<float> out;
  if (samples.empty()) return out;
  out.resize(count);
  const std::size_t last = samples.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const double position = static_cast<double>(i) * step;
    const std::size_t k = std::min(saturating_index(position), last);
    const float a = samples[k];
    const float b = k + 1 < samples.size() ? samples[k + 1] : a;
    const auto fraction = static_cast<float>(position - static_cast<double>(k));
    out[i] = (b - a) * fraction + a;
  }
  return out;
}

std::int16_t to_pcm16(float sample) {
  // Comes first because clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  // The cast drops the fraction: 0.5 gives 16383.5 and is stored as 16383.
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::expected<std::vector<std::uint8_t>, std::string> wav_bytes(std::span<const float> samples,
                                                                std::uint32_t sample_rate) {
  constexpr std::uint64_t kHeaderAfterSize = 36;  // header bytes counted in the RIFF size before the data
  const std::uint64_t data_size = static_cast<std::uint64_t>(samples.size()) * 2;
  // The size fields have 32 bits, so a longer recording is refused before any memory is reserved
  // for it.
  if (data_size + kHeaderAfterSize > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(kWavTooLong);
  std::vector<std::uint8_t> out;
  out.reserve(44 + static_cast<std::size_t>(data_size));
  // Copies four characters and leaves out the terminating zero of the literal.
  const auto tag = [&](const char(&text)[5]) { out.insert(out.end(), text, text + 4); };
  tag("RIFF");
  // Counts everything after this field: 16000 samples make 32000 data bytes, a size of 32036 here
  // and 32044 bytes in all.
  put_u32(out, static_cast<std::uint32_t>(data_size + kHeaderAfterSize));
  tag("WAVE");
  tag("fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, 1);  // mono
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);  // byte rate
  put_u16(out, 2);                // block align
  put_u16(out, 16);               // bits per sample
  tag("data");
  put_u32(out, static_cast<std::uint32_t>(data_size));
  put_pcm16(out, samples);
  return out;
}

std::expected<std::string, std::string> finish_recording(std::span<const float> samples, std::uint32_t sample_rate) {
  const std::size_t n = samples.size();
  // Less than a quarter of a second, which is 4000 samples at 16000 Hz.
  if (n < sample_rate / 4) return std::unexpected(kTooShort);
  const auto above = [](float limit) { return [limit](float s) { return std::fabs(s) > limit; }; };
  // An empty recording also ends here when the rate is too low for the test above to catch it, so
  // n is at least 1 from here on and n - 1 cannot wrap.
  if (std::all_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) < kSilenceLimit; })) {
    return std::unexpected(kSilent);
  }

  // Keep a fifth of a second either side of the stretch that holds voice.
  const std::size_t pad = sample_rate / 5;
  const auto first = std::find_if(samples.begin(), samples.end(), above(kVoiceLimit));
  // These defaults stand when no sample reaches voice level, and the recording then goes out
  // untrimmed.
  std::size_t start = 0;
  std::size_t last = n - 1;
  if (first != samples.end()) {
    const auto first_index = static_cast<std::size_t>(first - samples.begin());
    start = first_index < pad ? 0 : first_index - pad;
    const auto from_end = std::find_if(samples.rbegin(), samples.rend(), above(kVoiceLimit));
    // Turns the distance from the back into an index. At 16000 Hz with voice from 10000 to 20000
    // in 48000 samples, pad is 3200, start 6800 and end 23200.
    last = n - 1 - static_cast<std::size_t>(from_end - samples.rbegin());
  }
  const std::size_t end = pad >= n - last ? n : last + pad;  // min(last + pad, n) without overflow
  std::span<const float> kept = start < end ? samples.subspan(start, end - start) : samples;

  // Declared outside the branch because `kept` may point into it until the WAV is written.
  std::vector<float> resampled;
  std::uint32_t rate = sample_rate;
  // Only higher rates are converted; a recording at 16000 Hz or less keeps its own rate, which
  // goes into the header.
  if (sample_rate > kWavRate && !kept.empty()) {
    resampled = resample_to(kept, sample_rate, kWavRate);
    kept = resampled;
    rate = kWavRate;
  }
  auto wav = wav_bytes(kept, rate);
  if (!wav) return std::unexpected(wav.error());
  return base64_encode(std::span<const std::uint8_t>(*wav));
}

// Gives raw 16-bit samples at 24000 Hz without a WAV header. Unlike finish_recording it also
// raises lower rates, since nothing in the result tells the rate.
std::string encode_chunk(std::span<const float> samples, std::uint32_t sample_rate) {
  if (sample_rate == 0) return "";
  std::vector<float> resampled;
  if (sample_rate != kChunkRate) {
    resampled = resample_to(samples, sample_rate, kChunkRate);
    samples = resampled;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  put_pcm16(bytes, samples);
  return base64_encode(std::span<const std::uint8_t>(bytes));
}

std::expected<void, std::string> start_recording(RecorderState& state, AudioHost& host,
                                                 std::chrono::milliseconds ready_limit) {
  std::lock_guard lock(state.mutex);
  // Starting while a recording runs succeeds and leaves that one as it is.
  if (state.recording) return {};

  auto stop_channel = std::make_shared<StopChannel>();
  std::promise<ReadyMessage> ready;
  auto ready_report = ready.get_future();
  std::promise<RecorderOutcome> outcome;
  auto thread_outcome = outcome.get_future();
  // The thread shares ownership of the stop channel but holds the host only by reference, so the
  // host must outlive the thread, even one that has been detached.
  std::thread thread([stop_channel, ready = std::move(ready), outcome = std::move(outcome), &host]() mutable {
    try {
      outcome.set_value(recorder_thread(*stop_channel, ready, host));
    } catch (...) {
      // Stored in the future and thrown again by get() in stop_recording; leaving the thread
      // function, it would end the program.
      outcome.set_exception(std::current_exception());
    }
  });
  StopSender stop(stop_channel);

  // A sound server that never answers must not hold the UI thread for ever;
  // the thread is let go and stops by itself once the device answers, since
  // the stop channel closes with `stop` here.
  if (ready_report.wait_for(ready_limit) != std::future_status::ready) {
    thread.detach();
    return std::unexpected(kNoAnswer);
  }
  ReadyMessage report;
  try {
    report = ready_report.get();
  } catch (const std::future_error&) {
    // The promise was destroyed unanswered, so the thread is already finishing and the join is
    // short.
    thread.join();  // it ended without reporting
    return std::unexpected(kClosedChannel);
  }
  if (!report) {
    // After reporting a failure the thread only has to return, so nobody needs to wait for it.
    thread.detach();
    return std::unexpected(report.error());
  }
  state.recording = std::make_shared<Recording>(std::move(stop), std::move(thread), std::move(thread_outcome),
                                                std::move(report->buffer), report->sample_rate);
  return {};
}

std::expected<std::string, std::string> stop_recording(RecorderState& state) {
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard lock(state.mutex);
    // Moved out under the lock, which empties the state: a second stop finds nothing, and a new
    // recording may start while this one is being joined and encoded.
    recording = std::move(state.recording);
  }
  if (!recording) return std::unexpected(kNoRecording);
  recording->stop.send();
  // The outcome is ready once the thread has ended, so get() below does not block.
  if (recording->thread.joinable()) recording->thread.join();
  RecorderOutcome outcome;
  try {
    outcome = recording->outcome.get();
  } catch (...) {
    return std::unexpected(kThreadFailed);
  }
  if (!outcome) return std::unexpected(outcome.error());
  return finish_recording(outcome->samples, outcome->sample_rate);
}

// Returns what has arrived since the last call, or empty text when there is no recording or
// nothing new.
std::string take_recording_chunk(RecorderState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.recording) return "";
  Recording& recording = *state.recording;
  std::vector<float> copied;
  {
    std::lock_guard buffer_lock(recording.samples->mutex);
    const auto& samples = recording.samples->samples;
    if (recording.chunk_pos < samples.size()) {
      // Copied rather than removed, because stop_recording still needs the whole recording. The
      // position moves on under the same lock, so no sample is skipped or sent twice.
      copied.assign(samples.begin() + static_cast<std::ptrdiff_t>(recording.chunk_pos), samples.end());
      recording.chunk_pos = samples.size();
    }
  }
  if (copied.empty()) return "";
  // Encoded after the buffer lock is released, so the device callback does not have to wait for
  // it.
  return encode_chunk(copied, recording.sample_rate);
}

}  // namespace velko
