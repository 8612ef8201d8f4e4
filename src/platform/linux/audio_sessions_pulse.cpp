// Audio sessions are the server's sink inputs. A session is named by its
// sink-input index; its process and program come from the client's
// properties. Peaks come from a record stream per sink input on its sink's
// monitor with peak detection, opened at the first reading and kept while
// the sink input lives, so a fresh meter reads 0 until its first value.

#include "platform/linux/audio_sessions_pulse.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/program_names.hpp"

namespace velko {
namespace {

// A copy of what the server said about one sink input. The server's own structure is valid only
// during the callback, so everything needed later is taken out of it there.
struct SinkInput {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;
  std::optional<std::uint32_t> pid;
  std::string program;
  pa_cvolume volume{};
  bool writable = false;
};

// Accepts the property only when the whole text is a number that fits 32 bits: "1234" gives 1234,
// while "12a", an empty text or a too large number gives none.
std::optional<std::uint32_t> property_pid(pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return pid;
}

SinkInput read_sink_input(const pa_sink_input_info* info) {
  SinkInput input;
  input.index = info->index;
  input.sink = info->sink;
  input.pid = property_pid(info->proplist);
  // A client without this property keeps an empty program name.
  if (const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) {
    input.program = ascii_lower(binary);
  }
  input.volume = info->volume;
  // Both are needed: some streams, such as passthrough ones, carry no volume at all, and others
  // have one that clients may not change.
  input.writable = info->has_volume != 0 && info->volume_writable != 0;
  return input;
}

// A peak-detecting record stream on one sink input.
class Meter {
 public:
  Meter(std::shared_ptr<PulseConnection> connection, std::uint32_t sink_input, std::uint32_t monitor_source)
      : connection_(std::move(connection)) {
    // Called under the loop lock.
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 25, 1};
    // The format above is one float channel at 25 Hz. With peak detection each sample is the peak
    // of its interval, so a value arrives about every 40 ms.
    stream_ = pa_stream_new(connection_->context(), "Nivel del reproductor", &format, nullptr);
    if (stream_ == nullptr) return;
    pa_stream_set_read_callback(stream_, &Meter::on_read, this);
    // Narrows the recording from the sink's whole mix to this one sink input. It has to be set
    // before the stream connects.
    pa_stream_set_monitor_stream(stream_, sink_input);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // A fragment of one float asks for each value as it comes; larger fragments would hold peaks
    // back and make the meter lag.
    attributes.fragsize = sizeof(float);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
    // The server takes a source index written as decimal text in place of a name.
    const std::string source = std::to_string(monitor_source);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
      // A stream that could not be started is dropped at once, and the null pointer makes alive()
      // false, which is how peak() learns of the failure.
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
  }

  ~Meter() {
    // Called under the loop lock.
    if (stream_ == nullptr) return;
    // The callback goes first: it holds a pointer to this object, which is about to end.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Under the loop lock.
  bool alive() const { return stream_ != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }
  // The loop thread writes this value, so readers hold the loop lock here too.
  float latest() const { return latest_; }

 private:
  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<Meter*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      if (bytes == 0) return;
      if (data != nullptr && bytes >= sizeof(float)) {
        float value = 0;
        // Only the newest value counts. A piece of 12 bytes holds three floats, and the one at
        // offset 8 is read.
        std::memcpy(&value, static_cast<const char*>(data) + bytes - sizeof(float), sizeof(float));
        self->latest_ = std::fabs(value);
      }
      // Dropping the piece, hole or not, is what lets the loop reach the next one.
      pa_stream_drop(stream);
    }
  }

  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  float latest_ = 0;
};

// Declared early because the two classes refer to each other; the PulseSession methods that call
// the owner are defined after both.
class PulseSessions;

// One program's sink input as it was when sessions() listed it. Index, process and program stay as
// listed, while the volume is renewed by volume() and set_volume(). Holding the owner keeps the
// connection and the meters in existence as long as a session is in use.
class PulseSession final : public AudioSession {
 public:
  PulseSession(std::shared_ptr<PulseSessions> owner, SinkInput input) : owner_(std::move(owner)), input_(input) {}

  std::string identity() override { return std::to_string(input_.index); }
  std::optional<std::uint32_t> pid() override { return input_.pid; }
  std::string program() override { return input_.program; }
  std::optional<float> volume() override;
  bool set_volume(float volume) override;
  std::optional<float> peak() override;

 private:
  std::shared_ptr<PulseSessions> owner_;
  SinkInput input_;
};

// Owns the server connection and the meters, and carries out the sessions' requests by sink-input
// index. It must be held by a shared_ptr, since sessions() hands out shared_from_this().
class PulseSessions final : public AudioSessionFacility, public std::enable_shared_from_this<PulseSessions> {
 public:
  // Meters may only be destroyed under the loop lock, so they are cleared here rather than left to
  // the member destructors, which run without it.
  ~PulseSessions() override {
    if (!connection_) return;
    LoopLock lock(connection_->loop());
    meters_.clear();
  }

  // No value means that the server could not be asked; an empty list means that no program
  // qualifies.
  std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() override {
    auto connection = connect();
    if (!connection) return std::nullopt;
    auto inputs = list_inputs(*connection);
    if (!inputs) return std::nullopt;
    forget_ended_meters(*inputs);
    std::vector<std::shared_ptr<AudioSession>> out;
    const std::uint32_t own = own_pid();
    for (const auto& input : *inputs) {
      // Leaves out streams with no usable process id, this process's own sound, and streams whose
      // volume cannot be set.
      if (!input.pid || *input.pid == 0 || *input.pid == own || !input.writable) continue;
      out.push_back(std::make_shared<PulseSession>(shared_from_this(), input));
    }
    return out;
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }

  bool is_program(std::string_view program, std::string_view windows_exe) override {
    const std::string_view names[] = {windows_exe};
    return linux_program_matches(program, names);
  }

  // Asks the server anew for one sink input; none when it has ended or the server cannot be
  // reached.
  std::optional<SinkInput> read_input(std::uint32_t index) {
    auto connection = connect();
    if (!connection) return std::nullopt;
    struct Reply {
      pa_threaded_mainloop* loop;
      std::optional<SinkInput> input;
    } reply{connection->loop(), std::nullopt};
    connection->run_operation([&] {
      return pa_context_get_sink_input_info(
          connection->context(), index,
          [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (info != nullptr && eol == 0) r->input = read_sink_input(info);
            // The server calls back once with the entry and once more to mark the end, or with a
            // negative eol on failure. Only the closing call signals.
            if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    return reply.input;
  }

  bool write_volume(std::uint32_t index, const pa_cvolume& volume) {
    auto connection = connect();
    if (!connection) return false;
    struct Reply {
      pa_threaded_mainloop* loop;
      bool ok = false;
    } reply{connection->loop()};
    connection->run_operation([&] {
      return pa_context_set_sink_input_volume(
          connection->context(), index, &volume,
          [](pa_context*, int success, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            r->ok = success != 0;
            pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    return reply.ok;
  }

  std::optional<float> peak(const SinkInput& input) {
    auto connection = connect();
    if (!connection) return std::nullopt;
    {
      // This block ends the hold on the loop before monitor_of() asks the server, because the
      // answer is delivered on the loop thread, which needs the lock to run.
      LoopLock lock(connection->loop());
      if (auto found = meters_.find(input.index); found != meters_.end() && found->second->alive()) {
        return found->second->latest();
      }
    }
    const auto monitor = monitor_of(*connection, input.sink);
    if (!monitor) return std::nullopt;
    // Declared before the meter, so that a meter that failed to start is destroyed while the lock
    // is still held.
    LoopLock lock(connection->loop());
    auto meter = std::make_unique<Meter>(connection, input.index, *monitor);
    if (!meter->alive()) return std::nullopt;
    // Also replaces a dead meter of the same index, whose destructor then runs under the lock as
    // it must.
    meters_[input.index] = std::move(meter);
    return 0.0f;  // no value has arrived yet
  }

 private:
  // Returns the working connection, or opens a new one when the old has failed. Null when no
  // server answers; the next call tries again. Where both locks are needed, mutex_ is taken before
  // the loop lock, and this order has to be kept to avoid a deadlock.
  std::shared_ptr<PulseConnection> connect() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->good()) return connection_;
    if (connection_) {
      // The meters are streams of the old connection. They have to go while connection_ still
      // names its loop, since afterwards the lock would be that of another loop.
      LoopLock loop_lock(connection_->loop());
      meters_.clear();
    }
    connection_ = PulseConnection::open();
    return connection_;
  }

  // Collects every sink input, one callback per entry. done is set only by the regular end of the
  // list, which tells an empty list from a failed query.
  static std::optional<std::vector<SinkInput>> list_inputs(PulseConnection& connection) {
    struct Reply {
      pa_threaded_mainloop* loop;
      std::vector<SinkInput> inputs;
      bool done = false;
    } reply{connection.loop(), {}};
    connection.run_operation([&] {
      return pa_context_get_sink_input_info_list(
          connection.context(),
          [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (eol > 0) r->done = true;
            if (info != nullptr && eol == 0) r->inputs.push_back(read_sink_input(info));
            if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    if (!reply.done) return std::nullopt;
    return std::move(reply.inputs);
  }

  // The index of the source that records what the given sink plays; none when the sink no longer
  // exists.
  static std::optional<std::uint32_t> monitor_of(PulseConnection& connection, std::uint32_t sink) {
    struct Reply {
      pa_threaded_mainloop* loop;
      std::optional<std::uint32_t> monitor;
    } reply{connection.loop(), std::nullopt};
    connection.run_operation([&] {
      return pa_context_get_sink_info_by_index(
          connection.context(), sink,
          [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (info != nullptr && eol == 0) r->monitor = info->monitor_source;
            if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    return reply.monitor;
  }

  // Drops meters whose sink input is missing from the fresh list or whose stream has failed.
  // Without this, each program that ever played would leave a stream behind.
  void forget_ended_meters(const std::vector<SinkInput>& inputs) {
    std::lock_guard lock(mutex_);
    if (!connection_) return;
    LoopLock loop_lock(connection_->loop());
    std::erase_if(meters_, [&](const auto& entry) {
      const bool lives = std::ranges::any_of(inputs, [&](const SinkInput& i) { return i.index == entry.first; });
      return !lives || !entry.second->alive();
    });
  }

  std::mutex mutex_;  // the connection
  std::shared_ptr<PulseConnection> connection_;
  std::map<std::uint32_t, std::unique_ptr<Meter>> meters_;  // under the loop lock
};

// Reads the level anew, as it may have been changed elsewhere, and keeps it so that the next
// set_volume() starts from the current balance. The loudest channel stands for the session; 1.0 is
// PulseAudio's normal volume.
std::optional<float> PulseSession::volume() {
  auto fresh = owner_->read_input(input_.index);
  if (!fresh) return std::nullopt;
  input_.volume = fresh->volume;
  return static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_max(&input_.volume)));
}

bool PulseSession::set_volume(float volume) {
  // The loudest channel takes the level; the others keep their balance to it.
  pa_cvolume scaled = input_.volume;
  // A volume without channels is not valid and cannot be scaled.
  if (scaled.channels == 0) return false;
  // With channels at 65536 and 32768, a linear 0.125 becomes 32768 on PulseAudio's cubic scale, so
  // they end at 32768 and 16384. Negative levels count as 0.
  pa_cvolume_scale(&scaled, pa_sw_volume_from_linear(std::max(0.0, static_cast<double>(volume))));
  if (!owner_->write_volume(input_.index, scaled)) return false;
  // Kept only once the server has accepted it, so a failed call leaves the last known volume in
  // place.
  input_.volume = scaled;
  return true;
}

std::optional<float> PulseSession::peak() { return owner_->peak(input_); }

}  // namespace

std::shared_ptr<AudioSessionFacility> make_pulse_audio_sessions() { return std::make_shared<PulseSessions>(); }

}  // namespace velko
