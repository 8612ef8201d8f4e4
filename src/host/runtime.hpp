#pragma once
// The two places work runs besides detached watcher threads: the UI thread
// (through `UiExecutor`) and the blocking pool for the blocking parts of
// asynchronous commands.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velko {

using Task = std::function<void()>;

// Runs tasks on the UI thread, in the order they were posted. Posting never
// blocks and may be done from any thread.
class UiExecutor {
 public:
  virtual ~UiExecutor() = default;
  virtual void post(Task task) = 0;
  virtual bool on_ui_thread() const = 0;
};

// A fixed set of threads for work that blocks (file work, waits, device
// calls). Jobs run in submission order as threads become free.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = 0);
  // Joins the threads, after every queued job ran; not when `finish_within`
  // gave up on them.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Jobs submitted once the pool is finishing are dropped.
  void submit(Task job);
  // Blocks until every job submitted so far has finished.
  void wait_idle();
  // Whether a job is queued or running now.
  bool busy() const;
  // Takes no more jobs and waits at most `limit` for the queued and running
  // ones to end. True when they did. Otherwise the threads are abandoned:
  // they end on their own, never joined, and what their jobs use must
  // outlive them (the process ends instead of tearing it down).
  bool finish_within(std::chrono::steady_clock::duration limit);

 private:
  struct State;
  static void worker(const std::shared_ptr<State>& state);

  // Shared with the threads, which may outlive the pool once abandoned.
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

// The UI loop of the headless harness and the tests: the thread that calls
// `run_until` is the UI thread.
class HeadlessLoop final : public UiExecutor {
 public:
  HeadlessLoop();
  void post(Task task) override;
  bool on_ui_thread() const override;

  // Runs posted tasks until `done` holds (checked after each task) or the
  // deadline passes; returns whether `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit);
  // Runs what is queued now, and what those tasks post, until the queue is empty.
  void drain();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::thread::id ui_thread_;
};

}  // namespace velko
