// Shared mode hands the client the engine's mix format; a configuration
// that differs from it (the recorder asks for the mix format itself, so
// only a caller of its own) is converted by the engine. The capture thread
// sleeps on the engine's buffer event and drains every packet it finds.

#include "platform/windows/audio_wasapi.hpp"

#include <audioclient.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/com_support.hpp"

namespace velko {
namespace {

using Microsoft::WRL::ComPtr;

// REFERENCE_TIME counts units of 100 ns: 2,000,000 * 100 ns = 200 ms.
constexpr REFERENCE_TIME kBufferTicks = 2'000'000;  // 200 ms

// Owns the format block that GetMixFormat allocates with the COM task allocator. Copying is
// deleted because two owners would free it twice; freeing null is harmless, so a failed open needs
// no special case.
struct MixFormat {
  WAVEFORMATEX* format = nullptr;
  MixFormat() = default;
  MixFormat(const MixFormat&) = delete;
  MixFormat& operator=(const MixFormat&) = delete;
  ~MixFormat() { CoTaskMemFree(format); }
};

// The tag alone does not prove that the longer structure is there. cbSize counts the bytes after
// WAVEFORMATEX and must cover the remaining 40 - 18 = 22 before input_config_of_mix_format() may
// cast to it.
bool is_extensible(const WAVEFORMATEX& format) {
  return format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
         format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
}

// The format a configuration asks the engine for.
WAVEFORMATEXTENSIBLE format_of(const InputConfig& config) {
  WAVEFORMATEXTENSIBLE out{};
  // Everything but i16 is described as 32-bit float, so build_input_stream() rejects other formats
  // before it gets here.
  const bool sixteen_bit = config.format == SampleFormat::i16;
  out.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  out.Format.nChannels = config.channels;
  out.Format.nSamplesPerSec = config.sample_rate;
  out.Format.wBitsPerSample = sixteen_bit ? 16 : 32;
  // One frame in bytes: 2 channels * 16 bits / 8 = 4, which at 48000 Hz gives 192000 bytes per
  // second below.
  out.Format.nBlockAlign = static_cast<WORD>(config.channels * out.Format.wBitsPerSample / 8);
  out.Format.nAvgBytesPerSec = config.sample_rate * out.Format.nBlockAlign;
  out.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  out.Samples.wValidBitsPerSample = out.Format.wBitsPerSample;
  out.dwChannelMask = 0;  // the engine's own order
  out.SubFormat = sixteen_bit ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  return out;
}

// A fresh client of the device and the engine's mix format.
HRESULT open_client(IMMDevice& device, ComPtr<IAudioClient>& client, MixFormat& mix) {
  // Callers may arrive on different threads, and Activate needs COM to be initialized on the
  // current one.
  enter_multithreaded_apartment();
  const HRESULT result =
      device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.GetAddressOf()));
  if (FAILED(result)) return result;
  return client->GetMixFormat(&mix.format);
}

class WasapiStream final : public InputStream {
 public:
  // Takes ownership of `ready`, which must already be set on the client. The stop event is
  // manual-reset, so it stays signalled once set; whether it could be created is checked in
  // play(), as a constructor has no result to return.
  WasapiStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture, HANDLE ready, InputConfig config,
               InputDataCallback on_data, InputErrorCallback on_error)
      : client_(std::move(client)),
        capture_(std::move(capture)),
        ready_(ready),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // The thread waits on both events and reads through the capture client, so it is joined before
  // the client stops and the handles close. The stream must not be destroyed from one of its own
  // callbacks, because the capture thread would then be joining itself.
  ~WasapiStream() override {
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();  // no callback runs after this
    }
    client_->Stop();
    CloseHandle(stop_);
    CloseHandle(ready_);
  }

  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;

  std::expected<void, std::string> play() override {
    // A second call does nothing. The thread stays joinable even after run() has ended on an
    // error, so a failed stream is not restarted; a new one has to be built.
    if (thread_.joinable()) return {};
    if (stop_ == nullptr) return std::unexpected(hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    if (const HRESULT result = client_->Start(); FAILED(result)) return std::unexpected(hresult_text(result));
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    enter_multithreaded_apartment();
    // The wait reports the lowest signalled index, so with stop_ first a stop request wins over
    // pending audio.
    const HANDLE events[] = {stop_, ready_};
    while (true) {
      // The timeout only guards against an engine that stops signalling.
      const DWORD woke = WaitForMultipleObjects(2, events, FALSE, 100);
      if (woke == WAIT_OBJECT_0) return;
      // A buffer event and a timeout both lead here; with nothing to read, drain() returns S_OK at
      // once.
      if (const HRESULT result = drain(); FAILED(result)) {
        // Called on the capture thread, and at most once, since the loop ends right after it.
        if (on_error_) on_error_(hresult_text(result));
        return;
      }
    }
  }

  // Empties the engine's queue, since several packets may be waiting behind one event. Each packet
  // is copied into a member vector, given back to the engine and only then passed on.
  HRESULT drain() {
    const std::size_t channels = config_.channels;
    while (true) {
      UINT32 packet = 0;
      if (const HRESULT result = capture_->GetNextPacketSize(&packet); FAILED(result)) return result;
      if (packet == 0) return S_OK;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (const HRESULT result = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr); FAILED(result)) {
        return result;
      }
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
      // Samples, not frames: 480 stereo frames make 960 values.
      const std::size_t count = static_cast<std::size_t>(frames) * channels;
      if (config_.format == SampleFormat::i16) {
        // assign() sizes the vector and fills it with zeros, which is already the right content
        // for a silent packet; the data behind such a packet must not be used.
        samples_i16_.assign(count, 0);
        if (!silent) std::memcpy(samples_i16_.data(), data, count * sizeof(std::int16_t));
      } else {
        samples_f32_.assign(count, 0.0f);
        if (!silent) std::memcpy(samples_f32_.data(), data, count * sizeof(float));
      }
      // Given back before the callback runs, so a slow callback does not hold the engine's buffer.
      // This works because the samples have been copied.
      capture_->ReleaseBuffer(frames);
      if (count == 0 || !on_data_) continue;
      if (config_.format == SampleFormat::i16) {
        // The span points into the member vector, which the next packet overwrites, so the
        // callback has to copy whatever it keeps.
        on_data_(InputBuffer(std::span<const std::int16_t>(samples_i16_)));
      } else {
        on_data_(InputBuffer(std::span<const float>(samples_f32_)));
      }
    }
  }

  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  HANDLE ready_;
  HANDLE stop_;
  InputConfig config_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  std::thread thread_;
  // Members and not locals, so their capacity is reused from packet to packet; only the capture
  // thread touches them.
  std::vector<std::int16_t> samples_i16_;
  std::vector<float> samples_f32_;
};

class WasapiDevice final : public Microphone {
 public:
  explicit WasapiDevice(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

  std::expected<InputConfig, std::string> default_input_config() override {
    ComPtr<IAudioClient> client;
    MixFormat mix;
    if (const HRESULT result = open_client(*device_.Get(), client, mix); FAILED(result)) {
      return std::unexpected(hresult_text(result));
    }
    // The configuration is copied out before `mix` frees the block it is read from.
    return input_config_of_mix_format(*mix.format);
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              InputDataCallback on_data,
                                                                              InputErrorCallback on_error) override {
    // format_of() and drain() handle just these two formats, so the wider set that a mix format
    // can report is refused here.
    if (config.format != SampleFormat::i16 && config.format != SampleFormat::f32) {
      return std::unexpected(std::string("sample format not supported"));
    }
    if (config.channels == 0 || config.sample_rate == 0) return std::unexpected(std::string("no channels or rate"));
    ComPtr<IAudioClient> client;
    MixFormat mix;
    HRESULT result = open_client(*device_.Get(), client, mix);
    if (FAILED(result)) return std::unexpected(hresult_text(result));
    const auto mix_config = input_config_of_mix_format(*mix.format);
    // A mix format that could not be interpreted also counts as different, and the engine is then
    // asked to convert.
    const bool as_mixed = mix_config && mix_config->channels == config.channels &&
                          mix_config->sample_rate == config.sample_rate && mix_config->format == config.format;
    WAVEFORMATEXTENSIBLE wanted = format_of(config);
    // On a match the engine gets its own description back, channel mask included, and no
    // conversion flags are set.
    const WAVEFORMATEX* format = as_mixed ? mix.format : &wanted.Format;
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    if (!as_mixed) flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    // Packets still come every engine period; the longer buffer only lets
    // a busy machine late to read lose nothing (and PulseAudio under Wine
    // stalls on the shortest one).
    if (result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferTicks, 0, format, nullptr);
        FAILED(result)) {
      return std::unexpected(hresult_text(result));
    }
    // Auto-reset, so each wake of the capture thread consumes the signal. An event-driven client
    // needs the handle before it can start, which is why it is set here and not in play().
    const HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (ready == nullptr) return std::unexpected(hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    if (result = client->SetEventHandle(ready); FAILED(result)) {
      // Until the stream object takes the handle over, every failing path has to close it itself.
      CloseHandle(ready);
      return std::unexpected(hresult_text(result));
    }
    ComPtr<IAudioCaptureClient> capture;
    if (result = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.GetAddressOf()));
        FAILED(result)) {
      CloseHandle(ready);
      return std::unexpected(hresult_text(result));
    }
    // From here the stream owns the event. No audio flows until play() starts the client.
    return std::make_unique<WasapiStream>(std::move(client), std::move(capture), ready, config, std::move(on_data),
                                          std::move(on_error));
  }

 private:
  ComPtr<IMMDevice> device_;
};

class WasapiHost final : public AudioHost {
 public:
  std::unique_ptr<Microphone> default_input_device() override {
    enter_multithreaded_apartment();
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.GetAddressOf())))) {
      return nullptr;
    }
    ComPtr<IMMDevice> device;
    // A machine without a capture endpoint fails here, and the caller gets nullptr.
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.GetAddressOf()))) return nullptr;
    return std::make_unique<WasapiDevice>(std::move(device));
  }
};

}  // namespace

std::expected<InputConfig, std::string> input_config_of_mix_format(const WAVEFORMATEX& format) {
  bool floating = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  bool integer = format.wFormatTag == WAVE_FORMAT_PCM;
  // An extensible format keeps its encoding in SubFormat, so that answer replaces the one from the
  // tag.
  if (is_extensible(format)) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    floating = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) != 0;
    integer = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) != 0;
  }
  InputConfig config;
  config.channels = format.nChannels;
  config.sample_rate = format.nSamplesPerSec;
  // Only the container size is looked at: 24 valid bits in a 32-bit integer container are reported
  // as i32. Sizes without a branch, such as 16-bit float, end in the error.
  if (floating && format.wBitsPerSample == 32) {
    config.format = SampleFormat::f32;
  } else if (floating && format.wBitsPerSample == 64) {
    config.format = SampleFormat::f64;
  } else if (integer && format.wBitsPerSample == 8) {
    config.format = SampleFormat::u8;  // 8-bit PCM is unsigned
  } else if (integer && format.wBitsPerSample == 16) {
    config.format = SampleFormat::i16;
  } else if (integer && format.wBitsPerSample == 24) {
    config.format = SampleFormat::i24;
  } else if (integer && format.wBitsPerSample == 32) {
    config.format = SampleFormat::i32;
  } else if (integer && format.wBitsPerSample == 64) {
    config.format = SampleFormat::i64;
  } else {
    return std::unexpected(std::string("the device's mix format is neither PCM nor float"));
  }
  return config;
}

std::shared_ptr<AudioHost> make_wasapi_audio_host() { return std::make_shared<WasapiHost>(); }

}  // namespace velko
