#include "framework/scene_processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velko {
namespace {

using namespace std::chrono_literals;
using Clock = SceneProcessGuard::Clock;

constexpr std::uint64_t kMiB = 1 << 20;

RendererUse use(int pid, std::uint64_t mib, std::chrono::milliseconds used, std::uint64_t private_mib = 0) {
  return {pid, mib * kMiB, (private_mib ? private_mib : mib) * kMiB, used};
}

SceneProcessActions review(SceneProcessGuard& guard, Clock::time_point now, const std::vector<int>& pages,
                           const std::vector<RendererUse>& seen, bool drawing = false,
                           std::uint64_t browser_side_mib = 300) {
  return guard.review({now, pages, seen, drawing, browser_side_mib * kMiB});
}

TEST(SceneProcesses, AProcessNoPageOwnsIsLimitedOnceAndAPageProcessNever) {
  SceneProcessGuard guard;
  Clock::time_point now{};
  std::vector<int> pages = {10};
  std::vector<RendererUse> seen = {use(10, 300, 0ms), use(20, 80, 0ms)};
  auto first = review(guard, now, pages, seen);
  EXPECT_EQ(first.limit, std::vector<int>{20});
  EXPECT_TRUE(first.end.empty());
  auto second = review(guard, now + 200ms, pages, seen);
  EXPECT_TRUE(second.limit.empty());
}

TEST(SceneProcessesTable, WhatEndsAProcessNoPageOwns) {
  struct Row {
    const char* name;
    std::uint64_t resident_mib;
    std::uint64_t private_mib;
    std::chrono::milliseconds used_per_second;
    bool ended;
    bool drawing = false;
  };
  const std::vector<Row> rows = {
      {"a quiet scene", 150, 300, 50ms, false},
      {"a scene drawing at half a processor", 200, 300, 500ms, false},
      {"a scene past its resident memory", 900, 950, 50ms, true},
      {"a scene held at its memory limit, its memory not all touched", 600, 1000, 50ms, true},
      {"a scene that keeps a processor busy", 150, 300, 950ms, true},
      {"a heavy animation whose frames keep coming", 300, 400, 990ms, false, true},
      {"a drawing scene past its resident memory", 900, 950, 300ms, true, true},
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
      auto actions = review(guard, at, pages, seen, row.drawing);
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
  auto first = review(guard, now, {10}, {use(10, 100, 0ms), use(20, 40, 0ms)});
  EXPECT_EQ(first.limit, std::vector<int>{20});
  std::vector<int> pages = {10, 20};
  auto taken = review(guard, now + 200ms, pages, {use(10, 100, 0ms), use(20, 40, 0ms)});
  EXPECT_EQ(taken.free, std::vector<int>{20});
  // Between two documents its page reports no process for a moment.
  auto busy = review(guard, now + 10s, {10}, {use(10, 100, 0ms), use(20, 2000, 9800ms)});
  EXPECT_TRUE(busy.end.empty());
  EXPECT_TRUE(busy.limit.empty());
}

TEST(SceneProcesses, AScenesProcessThatGoesAwayIsTold) {
  SceneProcessGuard guard;
  Clock::time_point now{};
  std::vector<int> pages = {10};
  (void)review(guard, now, pages, {use(10, 100, 0ms), use(20, 40, 0ms)});
  auto gone = review(guard, now + 200ms, pages, {use(10, 100, 0ms)});
  EXPECT_TRUE(gone.gone);
  EXPECT_TRUE(gone.end.empty());
}

TEST(SceneProcesses, ABusySceneWhoseFramesStopIsEndedOnceTheWindowHasPassedWithoutThem) {
  SceneProcessGuard guard;
  Clock::time_point start{};
  std::vector<int> pages = {10};
  // Ten seconds drawing at 95 %, then its frames starve (its card hidden,
  // or its thread taken by a timer) and it stays as busy.
  std::optional<int> ended_at;
  for (int tick = 0; tick <= 100 && !ended_at; ++tick) {
    auto used = std::chrono::milliseconds(tick * 190);
    bool drawing = tick < 50;
    auto actions = review(guard, start + tick * 200ms, pages, {use(10, 300, 0ms), use(20, 200, used)}, drawing);
    if (!actions.end.empty()) ended_at = tick;
  }
  ASSERT_TRUE(ended_at.has_value());
  // A whole window after its last drawn review, and soon after that.
  EXPECT_GE(*ended_at * 200ms, 49 * 200ms + guard.limits().busy_window);
  EXPECT_LE(*ended_at * 200ms, 16s);
}

TEST(SceneProcesses, AProcessGetsTheProcessorLastOnlyOnceItHasStoodApartFromThePages) {
  SceneProcessGuard guard;
  Clock::time_point start{};
  // 20 is a scene's; 30 is a new window's, which its page names half a
  // second after it appears.
  std::vector<int> lowered;
  for (int tick = 0; tick <= 10; ++tick) {
    std::vector<int> pages = tick < 3 ? std::vector<int>{10} : std::vector<int>{10, 30};
    auto actions = review(guard, start + tick * 200ms, pages, {use(10, 300, 0ms), use(20, 100, 0ms), use(30, 80, 0ms)});
    lowered.insert(lowered.end(), actions.lower.begin(), actions.lower.end());
    if (tick < 5) {
      EXPECT_TRUE(actions.lower.empty()) << tick;
    } else {
      EXPECT_EQ(actions.lower, std::vector<int>{20}) << tick;
    }
  }
  EXPECT_EQ(std::ranges::count(lowered, 30), 0);
}

TEST(SceneProcessesTable, WhatTheSceneLeavesInThisProcessAndOnTheDisk) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> browser_side_mib;  // one a review
    bool ended;
  };
  const std::vector<Row> rows = {
      {"a scene that holds little outside its process", {300, 340, 360, 350, 380}, false},
      {"blobs kept on a timer", {300, 364, 428, 492, 556, 620, 684, 748, 812, 876}, true},
      {"blobs after this process gave memory back", {300, 120, 250, 400, 500, 640, 700}, true},
      {"a scene that holds just its share", {300, 500, 700, 812, 812}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneProcessGuard guard;
    guard.begin();
    Clock::time_point start{};
    std::vector<int> pages = {10};
    bool ended = false;
    for (std::size_t i = 0; i < row.browser_side_mib.size() && !ended; ++i) {
      auto actions = review(guard, start + i * 200ms, pages, {use(10, 300, 0ms), use(20, 100, 0ms), use(21, 60, 0ms)},
                            false, row.browser_side_mib[i]);
      ended = actions.over_budget;
      if (ended) {
        // Every process of the scene: one of them holds what was handed over.
        EXPECT_EQ(actions.end, (std::vector<int>{20, 21}));
      }
    }
    EXPECT_EQ(ended, row.ended);
  }
}

TEST(SceneProcesses, OnceEndedForWhatItLeftNothingMoreIsEndedForItUntilTheNextScene) {
  SceneProcessGuard guard;
  guard.begin();
  Clock::time_point now{};
  std::vector<int> pages = {10};
  (void)review(guard, now, pages, {use(10, 300, 0ms), use(20, 100, 0ms)}, false, 300);
  auto over = review(guard, now + 200ms, pages, {use(10, 300, 0ms), use(20, 100, 0ms)}, false, 900);
  EXPECT_TRUE(over.over_budget);
  // What it held goes back slowly; the next try's process appears meanwhile.
  auto after = review(guard, now + 400ms, pages, {use(10, 300, 0ms), use(22, 100, 0ms)}, false, 880);
  EXPECT_FALSE(after.over_budget);
  EXPECT_TRUE(after.end.empty());
  guard.begin();
  auto next = review(guard, now + 600ms, pages, {use(10, 300, 0ms), use(22, 100, 0ms)}, false, 880);
  EXPECT_FALSE(next.over_budget);
  auto grown = review(guard, now + 800ms, pages, {use(10, 300, 0ms), use(22, 100, 0ms)}, false, 1500);
  EXPECT_TRUE(grown.over_budget);
}

}  // namespace
}  // namespace velko
