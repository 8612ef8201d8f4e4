#pragma once
// Once the program is asked to quit, it ends within a deadline whatever the
// web engine's threads are doing: its teardown waits for the engine's
// drawing thread, which a scene's single draw can hold for minutes. What
// must be done at any end is done first: the engine's processes are ended
// and its leftover files removed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace velko {

class QuitDeadline {
 public:
  using LastWords = std::function<void()>;
  // How the process ends at the deadline; the tests give their own.
  using End = std::function<void(int code)>;

  explicit QuitDeadline(End end = {});
  // Disarms: the teardown it guarded is over.
  ~QuitDeadline();
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;

  // Starts the clock once: `within` from now, unless disarmed first,
  // `last_words` run and the process ends with `code`. Later calls change
  // nothing.
  void arm(std::chrono::milliseconds within, int code, LastWords last_words);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable disarmed_or_due;
    bool armed = false;
    bool disarmed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  End end_;
};

}  // namespace velko
