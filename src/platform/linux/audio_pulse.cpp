// The system microphone through PulseAudio (also served by PipeWire's
// PulseAudio server): the server's default source is the default input device.

#include <pulse/pulseaudio.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace velko {
namespace {

// Capture is delivered in pieces of about this length, so that callers who
// read every 80 ms always find fresh samples.
constexpr pa_usec_t kFragmentUsec = 10'000;

// One recording stream on the shared connection. connect() opens it paused and waits until the
// server has it ready, play() starts the flow, and the destructor ends it. Both callbacks run on
// PulseAudio's loop thread, so every field they touch is shared with that thread under the loop
// lock.
class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> connection, InputConfig config, InputDataCallback on_data,
              InputErrorCallback on_error)
      : connection_(std::move(connection)),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    // Nothing to undo when connect() was never called or could not create the stream. A stream
    // that was created but failed to connect still goes through the full teardown below.
    if (stream_ == nullptr) return;
    LoopLock lock(connection_->loop());
    // Callbacks run on the loop thread only while it holds the lock, so none
    // runs once they are cleared here.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  std::expected<void, std::string> connect(const std::string& source) {
    pa_context* context = connection_->context();
    pa_sample_spec stream_format{};
    // Native-endian formats let deliver() copy the bytes straight into int16 or float vectors
    // without swapping.
    stream_format.format = config_.format == SampleFormat::i16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    stream_format.rate = config_.sample_rate;
    stream_format.channels = static_cast<std::uint8_t>(config_.channels);
    // For stereo float this gives 4 bytes a sample and 8 bytes a frame; deliver() cuts by frames
    // and counts by samples.
    sample_bytes_ = pa_sample_size(&stream_format);
    frame_bytes_ = pa_frame_size(&stream_format);

    LoopLock lock(connection_->loop());
    stream_ = pa_stream_new(context, "Grabación", &stream_format, nullptr);
    if (stream_ == nullptr) return std::unexpected(pulse_error(context));
    // The callbacks go in before the connect request, so no state change is missed by the wait
    // below.
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    // All bits set is PulseAudio's way of leaving a buffer attribute to the server; only the
    // fragment size is chosen here.
    constexpr auto kServerDefault = static_cast<std::uint32_t>(-1);
    pa_buffer_attr attributes{kServerDefault, kServerDefault, kServerDefault, kServerDefault, kServerDefault};
    // At 48000 Hz mono float, 10 ms is 480 frames of 4 bytes, so 1920 bytes a fragment.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &stream_format));
    // Corked means that no samples flow until play(). Adjusting the latency asks the server to run
    // the source itself at the fragment size, which would otherwise only shape how the data is
    // handed over.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
      return std::unexpected(pulse_error(context));
    }
    // The state is read under the lock and the wait gives the lock up while it sleeps, so a change
    // cannot slip in between the check and the wait. on_state() does the waking; a wake-up for
    // another reason just goes round again.
    while (true) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(pulse_error(context));
      pa_threaded_mainloop_wait(connection_->loop());
    }
    // From here on a lost server is a stream error.
    pa_context_set_state_callback(context, &PulseStream::on_context_state, this);
    return {};
  }

  // Uncorks the stream and waits for the server's answer. The lambda is a plain C callback without
  // captures, so it reaches the reply through userdata; the reply lives on this stack frame and
  // must outlast the operation.
  std::expected<void, std::string> play() override {
    struct Reply {
      pa_threaded_mainloop* loop;
      bool ok = false;
    } reply{connection_->loop()};
    connection_->run_operation([&] {
      return pa_stream_cork(
          stream_, 0,
          [](pa_stream*, int success, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            r->ok = success != 0;
            pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    // ok starts false, so an operation that ended without a successful answer counts as a failure
    // too.
    if (!reply.ok) return std::unexpected(pulse_error(connection_->context()));
    // report_error() reads playing_ on the loop thread, hence the lock for one flag.
    LoopLock lock(connection_->loop());
    playing_ = true;
    return {};
  }

 private:
  // Wakes connect() on each state change. Only FAILED is reported: TERMINATED is what an orderly
  // disconnect leads to.
  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) self->report_error();
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->report_error();
  }

  // Runs on the loop thread. Before play() has succeeded, failures reach the caller as return
  // values, so nothing is reported here. A lost server can fail both the context and the stream,
  // and failed_ makes that one report instead of two.
  void report_error() {
    if (!playing_ || failed_) return;
    failed_ = true;
    if (on_error_) on_error_(pulse_error(connection_->context()));
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    // One call may find several pieces waiting, so it reads until the buffer is empty.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data without bytes) carries nothing to record.
      if (data != nullptr) self->deliver(static_cast<const std::uint8_t*>(data), bytes);
      // Holes must be dropped as well: until then peek returns the same piece and the loop would
      // not move on.
      pa_stream_drop(stream);
    }
  }

  // Hands whole frames to the callback; a partial frame waits for the next piece.
  void deliver(const std::uint8_t* data, std::size_t bytes) {
    // New bytes go behind what the last piece left over, so frames split between two pieces are
    // joined in order.
    pending_.insert(pending_.end(), data, data + bytes);
    // With 16-bit stereo a frame is 4 bytes: 10 pending bytes give 8 whole ones, which are 4
    // samples, and 2 bytes stay for the next piece.
    const std::size_t whole = pending_.size() - pending_.size() % frame_bytes_;
    if (whole == 0) return;
    const std::size_t count = whole / sample_bytes_;
    if (config_.format == SampleFormat::i16) {
      // The typed vector gives the samples their proper alignment, and reusing it saves an
      // allocation per piece. The callback gets a view into it, which the next piece overwrites,
      // so it must copy what it wants to keep.
      samples_i16_.resize(count);
      std::memcpy(samples_i16_.data(), pending_.data(), whole);
      if (on_data_) on_data_(InputBuffer(std::span<const std::int16_t>(samples_i16_)));
    } else {
      samples_f32_.resize(count);
      std::memcpy(samples_f32_.data(), pending_.data(), whole);
      if (on_data_) on_data_(InputBuffer(std::span<const float>(samples_f32_)));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  std::shared_ptr<PulseConnection> connection_;
  InputConfig config_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  // Both sizes start at 1, which keeps the division and the remainder in deliver() defined before
  // connect() sets the real values.
  std::size_t sample_bytes_ = 1;
  std::size_t frame_bytes_ = 1;
  bool playing_ = false;
  bool failed_ = false;
  // Bytes received but not yet handed on; after each deliver() less than one frame remains.
  std::vector<std::uint8_t> pending_;
  std::vector<std::int16_t> samples_i16_;
  std::vector<float> samples_f32_;
};

// A microphone bound to one source by name. The name is taken when the device is made, so a later
// change of the server's default does not change what this object asks for.
class PulseDevice final : public Microphone {
 public:
  PulseDevice(std::shared_ptr<PulseConnection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  // True when the source is the monitor of a sink, that is, a recording of what is being played. A
  // source that cannot be looked up also gives false.
  bool hears_the_speakers() const override {
    struct Reply {
      pa_threaded_mainloop* loop;
      bool monitor;
    } reply{connection_->loop(), false};
    connection_->run_operation([&] {
      return pa_context_get_source_info_by_name(
          connection_->context(), source_.c_str(),
          [](pa_context*, const pa_source_info* info, int, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX) r->monitor = true;
            pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    return reply.monitor;
  }

  // Asks for the source's own rate and channel count, so that a stream built from this
  // configuration needs no resampling or remixing.
  std::expected<InputConfig, std::string> default_input_config() override {
    struct Reply {
      pa_threaded_mainloop* loop;
      std::optional<pa_sample_spec> source_format;
    } reply{connection_->loop(), std::nullopt};
    connection_->run_operation([&] {
      return pa_context_get_source_info_by_name(
          connection_->context(), source_.c_str(),
          [](pa_context*, const pa_source_info* info, int, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (info != nullptr) r->source_format = info->sample_spec;
            pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    // Still empty when the query failed or no source has that name any more.
    if (!reply.source_format) return std::unexpected(pulse_error(connection_->context()));
    InputConfig config;
    config.channels = reply.source_format->channels;
    config.sample_rate = reply.source_format->rate;
    // The server converts between sample formats for its clients, as a shared
    // mixer does: 16-bit sources are read as 16-bit, every other as float.
    const bool sixteen_bit =
        reply.source_format->format == PA_SAMPLE_S16LE || reply.source_format->format == PA_SAMPLE_S16BE;
    config.format = sixteen_bit ? SampleFormat::i16 : SampleFormat::f32;
    return config;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              InputDataCallback on_data,
                                                                              InputErrorCallback on_error) override {
    // connect() treats whatever is not i16 as float, so other formats have to be turned away here.
    if (config.format != SampleFormat::i16 && config.format != SampleFormat::f32) {
      return std::unexpected(std::string("sample format not supported"));
    }
    auto stream = std::make_unique<PulseStream>(connection_, config, std::move(on_data), std::move(on_error));
    // On failure the unique_ptr destroys the half-opened stream, and its destructor releases what
    // connect() had set up.
    if (auto connected = stream->connect(source_); !connected) return std::unexpected(connected.error());
    return stream;
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  std::string source_;
};

// Opens a new server connection for each device asked for. The device and its streams share it, so
// it stays open until the last of them is gone.
class PulseHost final : public AudioHost {
 public:
  std::unique_ptr<Microphone> default_input_device() override {
    auto connection = PulseConnection::open();
    // No reachable server and no default source look the same to the caller: there is no
    // microphone.
    if (!connection) return nullptr;
    auto source = connection->default_source_name();
    if (!source) return nullptr;
    return std::make_unique<PulseDevice>(std::move(connection), std::move(*source));
  }
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseHost>(); }

}  // namespace velko
