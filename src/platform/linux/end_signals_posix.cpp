#include "platform/linux/end_signals_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace velko {

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// What the handler may touch: lock-free atomics only. The pipe is made once
// and never closed, so a handler running on another thread while a watcher
// goes never writes into a descriptor that names something else by then.
std::atomic<int> read_end{-1};
std::atomic<int> write_end{-1};
std::atomic<bool> end_requested{false};
// Whether a watcher lives: the handlers belong to the whole process.
std::atomic<bool> watching{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void on_end_signal(int number) {
  if (end_requested.exchange(true)) {
    // The program is ending already and another request came: end now. The
    // signal stays blocked until this handler returns, and is then taken
    // with its default action.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  // A full pipe already says that a request came.
  (void)!::write(write_end.load(), &byte, 1);
  errno = saved;
}

bool drain(int fd) {
  bool came = false;
  char bytes[64];
  for (;;) {
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0) {
      came = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return came;  // empty (EAGAIN)
  }
}

class EndSignals final : public EndRequests {
 public:
  EndSignals() {
    (void)drain(read_end);
    end_requested = false;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    // One handler at a time, whichever of the signals came; interrupted
    // system calls go on.
    sigemptyset(&action.sa_mask);
    for (int number : kEndSignals) sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &action, &previous_[i]);
  }

  ~EndSignals() override {
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &previous_[i], nullptr);
    watching = false;
  }

  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  int descriptor() const override { return read_end; }
  bool take() override { return drain(read_end); }

 private:
  std::array<struct sigaction, kEndSignals.size()> previous_{};
};

}  // namespace

std::shared_ptr<EndRequests> watch_end_signals() {
  if (watching.exchange(true)) return nullptr;
  if (write_end < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      watching = false;
      return nullptr;
    }
    read_end = ends[0];
    write_end = ends[1];
  }
  return std::make_shared<EndSignals>();
}

}  // namespace velko
