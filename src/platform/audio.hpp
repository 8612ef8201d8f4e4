#pragma once
// The microphone as the recorder sees it: a host with an optional default
// input device, the device's default configuration, and an input stream that
// hands interleaved buffers of the device's own sample format to a callback
// on the audio layer's capture thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velko {

enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64 };

// "I16", "F32", ...: the name the recorder shows for a format it cannot take.
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::f32;
};

// One delivered buffer: interleaved samples, channel after channel.
using InputBuffer = std::variant<std::span<const std::int16_t>, std::span<const float>>;
using InputDataCallback = std::function<void(InputBuffer)>;
using InputErrorCallback = std::function<void(const std::string&)>;

// Destroying the stream stops capture; no callback runs after the destructor
// has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

class Microphone {
 public:
  virtual ~Microphone() = default;
  virtual std::expected<InputConfig, std::string> default_input_config() = 0;
  // Only 16-bit integer and 32-bit float configurations can be built; the
  // buffers carry that format.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                                      InputDataCallback on_data,
                                                                                      InputErrorCallback on_error) = 0;
  // True when the device records what the speakers play (an output's
  // monitor), which a sound server offers as an input when it has no
  // microphone: that is no microphone.
  virtual bool hears_the_speakers() const { return false; }
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // None when the system has no microphone (or no sound server to ask).
  virtual std::unique_ptr<Microphone> default_input_device() = 0;
};

}  // namespace velko
