// Work beside the calling thread on the kept threads: what started is
// waited for, and what had not started when its caller finished never runs,
// so that a caller never waits for threads that others hold.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <latch>

#include "documents/work_beside.hpp"

namespace velko {
namespace {

TEST(WorkBeside, WorkThatStartedIsWaitedFor) {
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> ended{0};
  std::atomic_flag one_started;
  WorkBeside beside;
  for (std::size_t i = 0; i < 3 * kThreadsBeside; ++i) {
    beside.start([&] {
      ++started;
      one_started.test_and_set();
      one_started.notify_all();
      ++ended;
    });
  }
  one_started.wait(false);
  beside.finish();
  EXPECT_GE(started.load(), 1U);
  EXPECT_EQ(ended.load(), started.load());
}

TEST(WorkBeside, WorkNotStartedWhenItsCallerFinishesNeverRuns) {
  // Every kept thread is held until `release`.
  std::latch holding(kThreadsBeside);
  std::latch release(1);
  WorkBeside holders;
  for (std::size_t i = 0; i < kThreadsBeside; ++i) {
    holders.start([&] {
      holding.count_down();
      release.wait();
    });
  }
  holding.wait();

  std::atomic<bool> ran{false};
  {
    WorkBeside late;
    late.start([&] { ran = true; });
    // Returns at once: the work has no thread to start on.
    late.finish();
  }
  release.count_down();
  holders.finish();
  // The kept threads take work in the order it came: once this ran, the
  // late work was taken up too.
  std::latch flushed(1);
  WorkBeside after;
  after.start([&] { flushed.count_down(); });
  flushed.wait();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velko
