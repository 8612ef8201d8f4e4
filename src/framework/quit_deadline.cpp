/*
 * A detached thread waits on state it shares with the object, so it can outlive the object:
 * destruction wakes it to leave quietly, and reaching the due time makes it run the last words and
 * then the end function.
 */
#include "framework/quit_deadline.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velko {

QuitDeadline::QuitDeadline(End end) : end_(std::move(end)) {
  if (!end_)
    end_ = [](int code) {
      std::fputs("tarvin: el motor web no terminó a tiempo al salir; el programa termina igual\n", stderr);
      // `_Exit` runs no destructors or exit handlers and need not flush stdio, so buffered output
      // is written first.
      std::fflush(nullptr);
      std::_Exit(code);
    };
}

QuitDeadline::~QuitDeadline() {
  {
    std::lock_guard lock(state_->mutex);
    state_->disarmed = true;
  }
  state_->disarmed_or_due.notify_all();
}

void QuitDeadline::arm(std::chrono::milliseconds within, int code, LastWords last_words) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->armed || state_->disarmed) return;
    state_->armed = true;
  }
  const auto due = std::chrono::steady_clock::now() + within;
  // Detached: it outlives whatever the teardown destroys, and the process's
  // end takes it away.
  std::thread([state = state_, due, code, last_words = std::move(last_words), end = end_] {
    std::unique_lock lock(state->mutex);
    // The predicate also covers a disarm made before this wait began and spurious wake-ups.
    if (state->disarmed_or_due.wait_until(lock, due, [&] { return state->disarmed; })) return;
    // Released so that a destructor running meanwhile does not block behind the last words.
    lock.unlock();
    if (last_words) last_words();
    end(code);
  }).detach();
}

}  // namespace velko
