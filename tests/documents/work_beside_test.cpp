// Work beside the calling thread on the kept threads: what started is
// waited for, and what had not started when its caller finished never runs,
// so that a caller never waits for threads that others hold.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "documents/work_beside.hpp"

namespace velko {
namespace {

// Whether the thread `tid` of this process sleeps (waits on something).
bool sleeps(pid_t tid) {
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  std::string line;
  std::getline(stat, line);
  // The state follows the command, which is in parentheses.
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

TEST(WorkBeside, WorkThatStartedIsWaitedFor) {
  // Every kept thread starts a work that holds until `release`, which comes
  // only once the test's thread sleeps in `finish`: a finish that returned
  // without waiting would find the works not ended. What the works touch
  // is theirs too, so that such a finish fails here and nothing worse.
  struct Shared {
    std::latch holding{kThreadsBeside};
    std::latch release{1};
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> ended{0};
  };
  const auto shared = std::make_shared<Shared>();
  WorkBeside beside;
  for (std::size_t i = 0; i < 3 * kThreadsBeside; ++i) {
    beside.start([shared] {
      ++shared->started;
      shared->holding.count_down();
      shared->release.wait();
      ++shared->ended;
    });
  }
  shared->holding.wait();
  const pid_t caller = ::gettid();
  std::atomic<bool> finishing{false};
  std::thread releaser([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(finishing && sleeps(caller)) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    shared->release.count_down();
  });
  finishing = true;
  beside.finish();
  const std::size_t ended_at_finish = shared->ended.load();
  releaser.join();
  EXPECT_EQ(shared->started.load(), kThreadsBeside);
  EXPECT_EQ(ended_at_finish, kThreadsBeside);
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
