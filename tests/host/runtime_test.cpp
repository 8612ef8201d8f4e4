/*
 * Checks a worker pool and a headless UI loop together. Pool jobs post tasks to the loop, which
 * run while the test thread drives it. On shutdown the pool runs what is queued, ignores later
 * jobs and gives up on one that outlasts the time allowed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "host/runtime.hpp"

namespace velko {
namespace {

TEST(Runtime, PoolRunsEveryJobAndLoopRunsPostedTasksOnItsThread) {
  HeadlessLoop loop;
  BlockingPool pool(3);
  std::atomic<int> done{0};
  std::atomic<int> on_ui{0};
  for (int i = 0; i < 50; ++i) {
    pool.submit([&] {
      loop.post([&] {
        if (loop.on_ui_thread()) ++on_ui;
        ++done;
      });
    });
  }
  // The posted tasks run inside this call, so without it `done` would stay 0.
  ASSERT_TRUE(loop.run_until([&] { return done == 50; }, std::chrono::seconds(30)));
  EXPECT_EQ(on_ui, 50);
  // A job may still be returning from post() when the count reaches 50.
  pool.wait_idle();
}

TEST(Runtime, FinishingRunsWhatWasQueuedAndTakesNothingMore) {
  BlockingPool pool(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) pool.submit([&] { ++done; });
  EXPECT_TRUE(pool.finish_within(std::chrono::seconds(60)));
  EXPECT_EQ(done, 20);
  pool.submit([&] { ++done; });
  EXPECT_EQ(done, 20);
}

TEST(Runtime, AJobThatCannotStopIsAbandonedNotJoined) {
  // The job waits for the test alone; the pool, finished and destroyed,
  // must neither wait for it nor be touched by it when it ends later.
  struct Signals {
    std::promise<void> started, release, ended;
  };
  // Shared with the job, which outlives the pool and still needs the promises.
  auto signals = std::make_shared<Signals>();
  auto job_started = signals->started.get_future();
  auto job_ended = signals->ended.get_future();
  {
    BlockingPool pool(1);
    pool.submit([signals, released = signals->release.get_future().share()] {
      signals->started.set_value();
      released.wait();
      signals->ended.set_value();
    });
    // Ensures the job is running, not merely queued, when finishing is tried.
    job_started.wait();
    EXPECT_FALSE(pool.finish_within(std::chrono::milliseconds(20)));
  }
  signals->release.set_value();
  job_ended.wait();
}

}  // namespace
}  // namespace velko
