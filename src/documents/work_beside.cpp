/*
 * Queues work on one process-wide pool, while each WorkBeside keeps its own flag and count under a
 * mutex to decide what may still run and what `finish` must wait for.
 */
#include "documents/work_beside.hpp"

#include <condition_variable>
#include <mutex>

#include "host/runtime.hpp"

namespace velko {

struct WorkBeside::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::size_t running = 0;
};

namespace {

BlockingPool& kept_threads() {
  static BlockingPool pool(kThreadsBeside);
  return pool;
}

}  // namespace

WorkBeside::WorkBeside() : state_(std::make_shared<State>()) {}

WorkBeside::~WorkBeside() { finish(); }

void WorkBeside::start(std::function<void()> work) {
  // The job shares ownership of the state, as it may leave the queue after its WorkBeside is gone.
  kept_threads().submit([state = state_, work = std::move(work)] {
    {
      // Testing the flag and counting under one lock leaves no gap in which `finish` could miss a
      // job about to run.
      const std::lock_guard lock(state->mutex);
      if (state->finished) return;
      ++state->running;
    }
    work();
    {
      const std::lock_guard lock(state->mutex);
      --state->running;
    }
    state->ended.notify_all();
  });
}

void WorkBeside::finish() {
  std::unique_lock lock(state_->mutex);
  state_->finished = true;
  state_->ended.wait(lock, [&] { return state_->running == 0; });
}

}  // namespace velko
