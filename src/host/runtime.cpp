/*
 * Implements a pool of worker threads for blocking jobs and a task queue that one thread runs as
 * its UI loop. Both take work from the front of a mutex-guarded queue and run it with the lock
 * released, so a job or task may submit or post more. The pool counts running jobs beside the
 * queue, and it is idle only when both are empty.
 */
#include "host/runtime.hpp"

#include <algorithm>

namespace velko {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Task> jobs;
  std::size_t running = 0;
  bool stopping = false;
};

BlockingPool::BlockingPool(std::size_t threads) : state_(std::make_shared<State>()) {
  // Zero means pick by hardware, within 4 to 16: 2 cores give 4 threads, 32 give 16, and an
  // unknown count, reported as 0, gives 4.
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
  threads_.reserve(threads);
  // Each thread holds its own shared pointer to the state, so the mutex and queue stay alive even
  // if the pool object is destroyed after detaching.
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { worker(state); });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // After finish_within this vector is empty, so nothing is joined twice.
  for (auto& thread : threads_) thread.join();
}

void BlockingPool::submit(Task job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

bool BlockingPool::busy() const {
  std::lock_guard lock(state_->mutex);
  return !state_->jobs.empty() || state_->running > 0;
}

void BlockingPool::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->jobs.empty() && state_->running == 0; });
}

bool BlockingPool::finish_within(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  const bool finished =
      state_->idle.wait_for(lock, limit, [&] { return state_->jobs.empty() && state_->running == 0; });
  lock.unlock();
  if (finished) {
    for (auto& thread : threads_) thread.join();
  } else {
    for (auto& thread : threads_) thread.detach();
  }
  threads_.clear();
  return finished;
}

void BlockingPool::worker(const std::shared_ptr<State>& state) {
  for (;;) {
    Task job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      // Reached with an empty queue only when stopping, so jobs already queued still run before
      // the thread ends.
      if (state->jobs.empty()) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      // Counted under the same lock that removed the job, so wait_idle cannot see an empty queue
      // while the job is uncounted.
      ++state->running;
    }
    job();
    // What the job held goes before it counts as done.
    job = nullptr;
    {
      std::lock_guard lock(state->mutex);
      --state->running;
      if (state->jobs.empty() && state->running == 0) state->idle.notify_all();
    }
  }
}

HeadlessLoop::HeadlessLoop() : ui_thread_(std::this_thread::get_id()) {}

void HeadlessLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool HeadlessLoop::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

bool HeadlessLoop::run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // Gives up only if the queue is still empty at the deadline; done is asked once more because
      // another thread may have made it true during the wait.
      if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  return true;
}

void HeadlessLoop::drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace velko
