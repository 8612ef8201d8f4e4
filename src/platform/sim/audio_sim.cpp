/*
 * Plays the part of a microphone from state that the host, its devices and its streams share
 * through one `Shared` block, so a device or stream can outlive the host. A device is opened,
 * asked for its configuration and used to build a stream; play() then puts the stream's callbacks
 * into the block, where push() and raise_error() find them. One mutex guards the block and is held
 * while a callback runs, so a callback must not call back into the host or drop its stream.
 */
#include "platform/sim/audio_sim.hpp"

#include <stdexcept>
#include <utility>

namespace velko {

struct SimulatedAudioHost::Shared {
  std::mutex mutex;
  // Signalled when the device is released and when a handle or stream closes; both waits re-check
  // their own condition.
  std::condition_variable changed;
  Script script;
  bool held = false;
  int devices_open = 0;
  int streams_open = 0;
  int streams_built = 0;
  std::uint64_t playing = 0;  // id of the playing stream, 0 for none
  std::uint64_t next_id = 1;
  InputDataCallback on_data;
  InputErrorCallback on_error;
};

namespace {

using Shared = SimulatedAudioHost::Shared;

class SimulatedStream final : public InputStream {
 public:
  SimulatedStream(std::shared_ptr<Shared> shared, std::uint64_t id, std::string start_error, InputDataCallback on_data,
                  InputErrorCallback on_error)
      : shared_(std::move(shared)),
        id_(id),
        start_error_(std::move(start_error)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~SimulatedStream() override {
    std::lock_guard lock(shared_->mutex);
    // A later stream may have taken over playback; the id check keeps dropping an older one from
    // silencing it.
    if (shared_->playing == id_) {
      shared_->playing = 0;
      shared_->on_data = nullptr;
      shared_->on_error = nullptr;
    }
    --shared_->streams_open;
    shared_->changed.notify_all();
  }

  std::expected<void, std::string> play() override {
    // This is the text copied when the stream was built, so a later set_script() does not change
    // it.
    if (!start_error_.empty()) return std::unexpected(start_error_);
    std::lock_guard lock(shared_->mutex);
    shared_->playing = id_;
    shared_->on_data = std::move(on_data_);
    shared_->on_error = std::move(on_error_);
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_;
  std::string start_error_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
};

class SimulatedDevice final : public Microphone {
 public:
  explicit SimulatedDevice(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~SimulatedDevice() override {
    std::lock_guard lock(shared_->mutex);
    --shared_->devices_open;
    shared_->changed.notify_all();
  }

  bool hears_the_speakers() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->script.monitor;
  }

  std::expected<InputConfig, std::string> default_input_config() override {
    std::unique_lock lock(shared_->mutex);
    // The wait gives up the mutex, which lets release_device() get in and clear the flag. The
    // script is read after waking, so one set during the hold counts.
    shared_->changed.wait(lock, [&] { return !shared_->held; });
    if (shared_->script.config_fault) throw std::runtime_error("simulated device fault");
    return shared_->script.config;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              InputDataCallback on_data,
                                                                              InputErrorCallback on_error) override {
    (void)config;
    std::lock_guard lock(shared_->mutex);
    // A refused build leaves both counters alone; wait_until_closed() then has no stream to wait
    // for.
    if (!shared_->script.build_error.empty()) return std::unexpected(shared_->script.build_error);
    ++shared_->streams_open;
    ++shared_->streams_built;
    // Ids count up from 1, which keeps 0 free to mean that nothing plays.
    return std::make_unique<SimulatedStream>(shared_, shared_->next_id++, shared_->script.start_error,
                                             std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<Shared> shared_;
};

template <class T>
bool deliver(Shared& shared, std::span<const T> samples) {
  // Delivery holds the lock, so a stream being dropped waits for it and no
  // callback runs once the drop has returned.
  std::lock_guard lock(shared.mutex);
  if (shared.playing == 0 || !shared.on_data) return false;
  shared.on_data(InputBuffer(samples));
  return true;
}

}  // namespace

SimulatedAudioHost::SimulatedAudioHost() : SimulatedAudioHost(Script{}) {}

SimulatedAudioHost::SimulatedAudioHost(Script script) : shared_(std::make_shared<Shared>()) {
  shared_->script = std::move(script);
}

void SimulatedAudioHost::set_script(Script script) {
  std::lock_guard lock(shared_->mutex);
  shared_->script = std::move(script);
}

void SimulatedAudioHost::hold_device() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = true;
}

void SimulatedAudioHost::release_device() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = false;
  shared_->changed.notify_all();
}

bool SimulatedAudioHost::push(std::span<const std::int16_t> samples) { return deliver(*shared_, samples); }
bool SimulatedAudioHost::push(std::span<const float> samples) { return deliver(*shared_, samples); }

bool SimulatedAudioHost::raise_error(const std::string& text) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->playing == 0 || !shared_->on_error) return false;
  shared_->on_error(text);
  return true;
}

// `built` keeps the wait from succeeding before a stream has been opened: with 0 and nothing open
// it returns true at once, with 1 it waits until a stream was built and nothing is open. Building
// needs no signal, since the new stream is itself open and its closing signals.
bool SimulatedAudioHost::wait_until_closed(std::chrono::milliseconds limit, int built) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] {
    return shared_->streams_built >= built && shared_->devices_open == 0 && shared_->streams_open == 0;
  });
}

int SimulatedAudioHost::streams_built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->streams_built;
}

std::unique_ptr<Microphone> SimulatedAudioHost::default_input_device() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->script.has_device) return nullptr;
  // Counted here and taken back by the handle's destructor.
  ++shared_->devices_open;
  return std::make_unique<SimulatedDevice>(shared_);
}

}  // namespace velko
