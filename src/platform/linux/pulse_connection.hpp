#pragma once
// A PulseAudio context on a threaded main loop of its own, shared by whoever
// talks to the server from this process (the microphone, the per-program
// volumes and their meters).

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

namespace velko {

inline std::string pulse_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// Holds the threaded main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A connected context on a main loop thread of its own.
class PulseConnection {
 public:
  static std::shared_ptr<PulseConnection> open() {
    auto connection = std::shared_ptr<PulseConnection>(new PulseConnection());
    if (!connection->connect()) return nullptr;
    return connection;
  }

  ~PulseConnection() {
    if (context_ != nullptr) {
      {
        LoopLock lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
    }
    if (loop_ != nullptr) {
      pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  // Whether the server is still connected.
  bool good() {
    LoopLock lock(loop_);
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
  }
  pa_context* context() const { return context_; }

  // Runs `start` under the loop lock and waits until the operation it starts
  // has finished (its callback signals the loop).
  template <class Start>
  void run_operation(Start start) {
    LoopLock lock(loop_);
    pa_operation* operation = start();
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
  }

  std::optional<std::string> default_source_name() {
    struct Reply {
      pa_threaded_mainloop* loop;
      std::optional<std::string> name;
    } reply{loop_, std::nullopt};
    run_operation([&] {
      return pa_context_get_server_info(
          context_,
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (info != nullptr && info->default_source_name != nullptr && *info->default_source_name != '\0') {
              r->name = info->default_source_name;
            }
            pa_threaded_mainloop_signal(r->loop, 0);
          },
          &reply);
    });
    return reply.name;
  }

 private:
  PulseConnection() = default;

  bool connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velko");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* userdata) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
        },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    LoopLock lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    while (true) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace velko
