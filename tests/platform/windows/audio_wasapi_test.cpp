// The microphone through WASAPI: the mix formats the recorder is handed,
// then real capture from the private PulseAudio daemon's 440 Hz source
// (amplitude 0.5) that run-under-wine makes the default.

#include "platform/windows/audio_wasapi.hpp"

#include <ks.h>
#include <ksmedia.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <variant>
#include <vector>

#include "wine_check.hpp"

namespace {

using velko::InputConfig;
using velko::SampleFormat;

// Checks first how wave format headers translate into the recorder's input configuration, then
// records real sound and measures it. The header part needs no device: it builds formats by hand
// and compares sample type, channels and rate. The recording part opens the default microphone
// twice, once in its own mix format and once in a fixed 16-bit mono format. Stream callbacks hand
// buffers to Gathered, which keeps one channel under a mutex while the test thread waits. The
// stream is destroyed before the samples are judged by loudness and zero crossings.
WAVEFORMATEXTENSIBLE mix_format(WORD tag, const GUID* sub_format, WORD bits, WORD channels, DWORD rate) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = tag;
  format.Format.nChannels = channels;
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = bits;
  // The bytes of one frame: 2 channels of 24 bits give 2 * 24 / 8 = 6, and at 48000 frames a
  // second the next line gives 288000.
  format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
  if (sub_format != nullptr) {
    // cbSize counts only the bytes behind the WAVEFORMATEX, 40 - 18 = 22. Without a sub-format it
    // stays 0, as the plain tags need no extension.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = bits;
    format.SubFormat = *sub_format;
  }
  return format;
}

void mix_formats(velko::wine::Check& check) {
  const GUID pcm = KSDATAFORMAT_SUBTYPE_PCM;
  const GUID ieee = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  struct Case {
    const char* what;
    WAVEFORMATEXTENSIBLE format;
    SampleFormat expected;
  };
  const Case cases[] = {
      {"the usual shared mix: extensible float", mix_format(WAVE_FORMAT_EXTENSIBLE, &ieee, 32, 2, 48000),
       SampleFormat::f32},
      {"plain 16-bit PCM", mix_format(WAVE_FORMAT_PCM, nullptr, 16, 1, 44100), SampleFormat::i16},
      {"plain float", mix_format(WAVE_FORMAT_IEEE_FLOAT, nullptr, 32, 6, 96000), SampleFormat::f32},
      {"extensible 16-bit PCM", mix_format(WAVE_FORMAT_EXTENSIBLE, &pcm, 16, 2, 48000), SampleFormat::i16},
      {"8-bit PCM is unsigned", mix_format(WAVE_FORMAT_PCM, nullptr, 8, 1, 8000), SampleFormat::u8},
      {"24-bit PCM", mix_format(WAVE_FORMAT_EXTENSIBLE, &pcm, 24, 2, 48000), SampleFormat::i24},
      {"32-bit PCM", mix_format(WAVE_FORMAT_EXTENSIBLE, &pcm, 32, 2, 48000), SampleFormat::i32},
      {"64-bit float", mix_format(WAVE_FORMAT_EXTENSIBLE, &ieee, 64, 2, 48000), SampleFormat::f64},
  };
  for (const auto& c : cases) {
    // Only the leading header is passed, yet the extensible 32-bit rows differ in nothing but the
    // sub-format behind it, so the header must sit inside its full structure and not be a copy cut
    // off from it.
    const auto config = velko::input_config_of_mix_format(c.format.Format);
    // A refused format has no fields to compare; the remaining rows still run.
    if (!check.that(config.has_value(), c.what)) continue;
    check.equal(config->format, c.expected, c.what);
    check.equal(config->channels, c.format.Format.nChannels, c.what);
    check.equal(config->sample_rate, c.format.Format.nSamplesPerSec, c.what);
  }
  const GUID other = KSDATAFORMAT_SUBTYPE_ALAW;
  // The temporary structure lives until the end of the full expression, so the part behind Format
  // is still there during the call.
  check.that(!velko::input_config_of_mix_format(mix_format(WAVE_FORMAT_EXTENSIBLE, &other, 8, 1, 8000).Format),
             "an A-law mix is refused");
  check.that(!velko::input_config_of_mix_format(mix_format(WAVE_FORMAT_PCM, nullptr, 12, 1, 8000).Format),
             "a 12-bit PCM mix is refused");
}

// Mono samples of the first channel, gathered until `wanted` have come.
class Gathered {
 public:
  // `wanted` counts frames, not interleaved samples, because one value is kept per frame.
  Gathered(std::uint16_t channels, std::size_t wanted) : channels_(channels), wanted_(wanted) {}

  // Runs from the stream's callback while the test thread sits in wait(), so mono_ is touched only
  // under the mutex.
  void add(velko::InputBuffer buffer) {
    std::lock_guard lock(mutex_);
    std::visit(
        [&](auto samples) {
          // Takes the first sample of each whole frame. With 2 channels and 5 samples, i is 0 and
          // 2; the lone fifth sample is dropped.
          for (std::size_t i = 0; i + channels_ <= samples.size(); i += channels_) {
            if constexpr (std::is_same_v<typename decltype(samples)::value_type, float>) {
              mono_.push_back(samples[i]);
            } else {
              // Brings 16-bit samples to the float scale, 16384 becoming 0.5, so the same loudness
              // bounds serve both formats.
              mono_.push_back(static_cast<float>(samples[i]) / 32768.0f);
            }
          }
        },
        buffer);
    if (mono_.size() >= wanted_) done_.notify_all();
  }

  // The samples, or fewer when the deadline came first.
  std::vector<float> wait(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    // The predicate covers samples that came before the wait began as well as spurious wakeups.
    // The mutex is released while waiting, which lets add() run.
    done_.wait_for(lock, deadline, [&] { return mono_.size() >= wanted_; });
    // Copied while the lock is held, as the stream may still be appending.
    return mono_;
  }

 private:
  std::uint16_t channels_;
  std::size_t wanted_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<float> mono_;
};

// The tone heard through `config`: its RMS and its pitch from the zero
// crossings, over the last half second of 0.75 s (the first buffers may be
// the stream's start).
void hears_the_tone(velko::wine::Check& check, velko::Microphone& microphone, const InputConfig& config,
                    const char* what) {
  const std::size_t half_second = config.sample_rate / 2;
  // The callbacks refer to `gathered` and `errors`, so both are declared before the stream and
  // outlive it on every return. At 16000 Hz half a second is 8000 frames and 12000 are wanted.
  Gathered gathered(config.channels, half_second * 3 / 2);
  std::vector<std::string> errors;
  auto stream = microphone.build_input_stream(
      config, [&](velko::InputBuffer buffer) { gathered.add(buffer); },
      [&](const std::string& error) { errors.push_back(error); });
  if (!check.that(stream.has_value(), what)) {
    std::fprintf(stderr, "    %s\n", stream.error().c_str());
    return;
  }
  check.that((*stream)->play().has_value(), what);
  const auto mono = gathered.wait(std::chrono::seconds(20));
  stream->reset();  // capture ends before the samples are judged
  if (!check.that(mono.size() >= half_second * 3 / 2,
                  fmt::format("{}: 0.75 s of samples ({} came, {} errors: {})", what, mono.size(), errors.size(),
                              errors.empty() ? "" : errors.front())))
    return;
  double sum = 0;
  int crossings = 0;
  // At least a quarter second lies before the start, so mono[i - 1] exists on the first round.
  for (std::size_t i = mono.size() - half_second; i < mono.size(); ++i) {
    sum += static_cast<double>(mono[i]) * mono[i];
    // A sine changes sign twice a cycle, so 440 Hz gives about 440 crossings in half a second.
    // Zero counts as positive.
    if ((mono[i] < 0) != (mono[i - 1] < 0)) ++crossings;
  }
  const double rms = std::sqrt(sum / static_cast<double>(half_second));
  const double pitch = crossings;  // per half second: twice the frequency over two
  // A sine's RMS is its amplitude over the square root of two: 0.5 / 1.4142 = 0.3536.
  check.that(rms > 0.33 && rms < 0.38, fmt::format("{}: the RMS {:.4f} is the sine's 0.3536", what, rms));
  check.that(pitch > 420 && pitch < 460, fmt::format("{}: the pitch {} Hz is 440 Hz", what, pitch));
  check.that(errors.empty(), fmt::format("{}: no stream error", what));
}

void capture(velko::wine::Check& check) {
  auto host = velko::make_wasapi_audio_host();
  auto microphone = host->default_input_device();
  if (!check.that(microphone != nullptr, "the default capture endpoint is found")) return;
  const auto config = microphone->default_input_config();
  if (!check.that(config.has_value(), "the mix format is read")) return;
  check.that(config->format == SampleFormat::f32 || config->format == SampleFormat::i16,
             "the mix format is one the recorder takes");
  check.that(config->channels > 0 && config->sample_rate > 0, "the mix format has channels and a rate");
  hears_the_tone(check, *microphone, *config, "the mix format");
  // This format is fixed whatever the endpoint's mix is, so it also exercises the integer scaling
  // in Gathered::add.
  hears_the_tone(check, *microphone, InputConfig{1, 16000, SampleFormat::i16}, "16-bit mono at 16 kHz, converted");

  // Null callbacks suffice because the request is expected to be refused before a buffer is
  // delivered.
  auto refused = microphone->build_input_stream(InputConfig{2, 48000, SampleFormat::i24}, nullptr, nullptr);
  check.that(!refused && refused.error() == "sample format not supported", "24-bit streams are refused");
}

}  // namespace

int test_audio_wasapi() {
  velko::wine::Check check("audio_wasapi");
  mix_formats(check);
  capture(check);
  return check.result();
}
