#include "framework/scene_processes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velko {
namespace {

using namespace std::chrono_literals;
using Clock = SceneProcessGuard::Clock;

constexpr std::uint64_t kMiB = 1 << 20;

RendererUse use(int pid, std::uint64_t mib, std::chrono::milliseconds used, std::uint64_t private_mib = 0) {
  return {pid, mib * kMiB, (private_mib ? private_mib : mib) * kMiB, used};
}

TEST(SceneProcesses, AProcessNoPageOwnsIsLimitedOnceAndAPageProcessNever) {
  SceneProcessGuard guard;
  Clock::time_point now{};
  std::vector<int> pages = {10};
  std::vector<RendererUse> seen = {use(10, 300, 0ms), use(20, 80, 0ms)};
  auto first = guard.review(now, pages, seen);
  EXPECT_EQ(first.limit, std::vector<int>{20});
  EXPECT_TRUE(first.end.empty());
  auto second = guard.review(now + 200ms, pages, seen);
  EXPECT_TRUE(second.limit.empty());
}

TEST(SceneProcessesTable, WhatEndsAProcessNoPageOwns) {
  struct Row {
    const char* name;
    std::uint64_t resident_mib;
    std::uint64_t private_mib;
    std::chrono::milliseconds used_per_second;
    bool ended;
  };
  const std::vector<Row> rows = {
      {"a quiet scene", 150, 300, 50ms, false},
      {"a scene drawing at half a processor", 200, 300, 500ms, false},
      {"a scene past its resident memory", 900, 950, 50ms, true},
      {"a scene held at its memory limit, its memory not all touched", 600, 1000, 50ms, true},
      {"a scene that keeps a processor busy", 150, 300, 950ms, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneProcessGuard guard;
    Clock::time_point start{};
    std::vector<int> pages = {10};
    bool ended = false;
    for (int tick = 0; tick <= 40 && !ended; ++tick) {
      auto at = start + tick * 200ms;
      auto used = std::chrono::milliseconds(row.used_per_second.count() * tick * 200 / 1000);
      std::vector<RendererUse> seen = {use(10, 900, used * 2), use(20, row.resident_mib, used, row.private_mib)};
      auto actions = guard.review(at, pages, seen);
      ended = actions.end == std::vector<int>{20};
      if (ended) {
        EXPECT_TRUE(actions.gone);
      }
    }
    EXPECT_EQ(ended, row.ended);
  }
}

TEST(SceneProcesses, AProcessThatBecomesAPagesIsFreedAndNeverJudged) {
  SceneProcessGuard guard;
  Clock::time_point now{};
  // The engine's spare process, later given to a page that works hard.
  auto first = guard.review(now, std::vector<int>{10}, std::vector<RendererUse>{use(10, 100, 0ms), use(20, 40, 0ms)});
  EXPECT_EQ(first.limit, std::vector<int>{20});
  std::vector<int> pages = {10, 20};
  auto taken = guard.review(now + 200ms, pages, std::vector<RendererUse>{use(10, 100, 0ms), use(20, 40, 0ms)});
  EXPECT_EQ(taken.free, std::vector<int>{20});
  // Between two documents its page reports no process for a moment.
  auto busy =
      guard.review(now + 10s, std::vector<int>{10}, std::vector<RendererUse>{use(10, 100, 0ms), use(20, 2000, 9800ms)});
  EXPECT_TRUE(busy.end.empty());
  EXPECT_TRUE(busy.limit.empty());
}

TEST(SceneProcesses, AScenesProcessThatGoesAwayIsTold) {
  SceneProcessGuard guard;
  Clock::time_point now{};
  std::vector<int> pages = {10};
  (void)guard.review(now, pages, std::vector<RendererUse>{use(10, 100, 0ms), use(20, 40, 0ms)});
  auto gone = guard.review(now + 200ms, pages, std::vector<RendererUse>{use(10, 100, 0ms)});
  EXPECT_TRUE(gone.gone);
  EXPECT_TRUE(gone.end.empty());
}

}  // namespace
}  // namespace velko
