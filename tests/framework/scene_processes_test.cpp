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
      // Its buffers past the scripts' cap are refused and the refusals
      // caught: it stays there, well under the memory limit.
      {"a scene whose allocations fail at its scripts' cap, held there", 570, 700, 50ms, true},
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
      {"a scene that holds just its share", {300, 500, 700, 748, 748}, false},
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
  // The next scene's share counts from the program's resting level, not
  // from what the last one left: it is ended while that is still held.
  guard.begin();
  auto next = review(guard, now + 600ms, pages, {use(10, 300, 0ms), use(22, 100, 0ms)}, false, 880);
  EXPECT_TRUE(next.over_budget);
  EXPECT_EQ(next.end, std::vector<int>{22});
  guard.begin();
  auto back = review(guard, now + 800ms, pages, {use(10, 300, 0ms), use(24, 100, 0ms)}, false, 420);
  EXPECT_FALSE(back.over_budget);
  auto grown = review(guard, now + 1s, pages, {use(10, 300, 0ms), use(24, 100, 0ms)}, false, 880);
  EXPECT_TRUE(grown.over_budget);
}

TEST(SceneProcesses, SceneAfterSceneTheShareNeverRatchets) {
  SceneProcessGuard guard;
  Clock::time_point now{};
  std::vector<int> pages = {10};
  std::uint64_t level = 300;
  // Each scene leaves 200 MiB behind and goes before its share is spent.
  for (int scene = 0; scene < 4; ++scene) {
    guard.begin();
    const int pid = 20 + scene;
    auto first = review(guard, now, pages, {use(10, 300, 0ms), use(pid, 100, 0ms)}, false, level);
    now += 200ms;
    level += 200;
    auto last = review(guard, now, pages, {use(10, 300, 0ms), use(pid, 100, 0ms)}, false, level);
    now += 200ms;
    // 300 + 600 is past the share: the third scene is ended, the fourth at once.
    SCOPED_TRACE(scene);
    EXPECT_EQ(first.over_budget || last.over_budget, scene >= 2);
    (void)review(guard, now, pages, {use(10, 300, 0ms)}, false, level);
    now += 200ms;
  }
  // Once the program has rested (no scene for a while), what it holds is its
  // own.
  guard.rest();
  guard.begin();
  auto rested = review(guard, now, pages, {use(10, 300, 0ms), use(30, 100, 0ms)}, false, level);
  EXPECT_FALSE(rested.over_budget);
}

TEST(SceneProcessesTable, WhatTheProgramsOwnWorkGainsIsNeverTheScenes) {
  struct Step {
    std::uint64_t browser_side_mib;
    bool program_working;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;  // one a review
    bool ended;
  };
  const std::vector<Row> rows = {
      {"a workbook made of a large table while a scene is shown",
       {{300, false}, {320, false}, {700, true}, {1009, true}, {1009, false}, {1020, false}},
       false},
      {"the scene grows past its share after the work",
       {{300, false}, {1000, true}, {1000, false}, {1300, false}, {1600, false}},
       true},
      {"the work gives its memory back, then the scene grows",
       {{300, false}, {1000, true}, {400, false}, {700, false}, {950, false}},
       true},
      {"the scene grows while the work runs: only the work's growth is the program's",
       {{300, false}, {600, false}, {900, true}, {900, false}, {1150, false}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneProcessGuard guard;
    guard.begin();
    Clock::time_point now{};
    std::vector<int> pages = {10};
    std::vector<RendererUse> seen = {use(10, 300, 0ms), use(20, 100, 0ms)};
    bool ended = false;
    for (const Step& step : row.steps) {
      SceneProcessReview asked{now, pages, seen, false, step.browser_side_mib * kMiB};
      asked.program_working = step.program_working;
      ended = ended || guard.review(asked).over_budget;
      now += 200ms;
    }
    EXPECT_EQ(ended, row.ended);
  }
}

// A review of a scene's process 20 (or of none) with the engine's threads at
// `drawing` and `compositing` so far.
SceneProcessActions engine_review(SceneProcessGuard& guard, Clock::time_point now, std::vector<RendererUse> seen,
                                  std::chrono::milliseconds drawing, std::chrono::milliseconds compositing) {
  std::vector<int> pages = {10};
  seen.insert(seen.begin(), use(10, 300, 0ms));
  SceneProcessReview asked{now, pages, seen, true, 300 * kMiB};
  asked.engine_threads = EngineThreadsUse{drawing, compositing};
  return guard.review(asked);
}

TEST(SceneProcessesTable, WhatTheEnginesDrawingAndCompositingAskOfTheProgramForAScene) {
  struct Row {
    const char* name;
    std::chrono::milliseconds drawing_per_second;
    std::chrono::milliseconds compositing_per_second;
    bool ended;
    // Ended within the short window.
    bool soon = false;
  };
  const std::vector<Row> rows = {
      {"a heavy surface drawn at the runtime's pace", 410ms, 140ms, false},
      {"a scene just under the bound", 600ms, 190ms, false},
      {"a looping shader drawn again as soon as the last draw is done", 990ms, 10ms, true},
      {"the same with a whole-frame canvas repainted every frame", 980ms, 610ms, true, true},
      {"a canvas redrawn sixty times a second", 0ms, 580ms, true},
      {"a large card composited at the runtime's pace", 200ms, 300ms, false},
      {"ten labelled knots, their labels laid out at each frame", 300ms, 250ms, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneProcessGuard guard;
    guard.begin();
    Clock::time_point start{};
    std::optional<int> ended_at;
    for (int tick = 0; tick <= 75 && !ended_at; ++tick) {
      auto drawing = std::chrono::milliseconds(row.drawing_per_second.count() * tick / 5);
      auto compositing = std::chrono::milliseconds(row.compositing_per_second.count() * tick / 5);
      // Its own process is quiet and its frames keep coming.
      auto actions = engine_review(guard, start + tick * 200ms, {use(20, 150, 0ms)}, drawing, compositing);
      if (actions.end == std::vector<int>{20}) {
        ended_at = tick;
        EXPECT_TRUE(actions.gone);
      }
    }
    EXPECT_EQ(ended_at.has_value(), row.ended);
    // A whole window, and soon after it.
    const auto window = row.soon ? guard.limits().engine_burst_window : guard.limits().engine_window;
    const auto settle = guard.limits().engine_settle;
    if (ended_at) {
      EXPECT_GE(*ended_at * 200ms, settle + window);
      EXPECT_LE(*ended_at * 200ms, settle + window + 1s);
    }
  }
}

TEST(SceneProcesses, WhileTheEngineStillDrawsAnEndedScenesWorkANewSceneIsEndedAtOnce) {
  SceneProcessGuard guard;
  guard.begin();
  Clock::time_point now{};
  std::chrono::milliseconds drawing{0};
  auto tick = [&](std::vector<RendererUse> seen, std::chrono::milliseconds busy) {
    now += 200ms;
    drawing += busy;
    return engine_review(guard, now, std::move(seen), drawing, 0ms);
  };
  // The engine's busy time before any scene stands is no scene's.
  for (int i = 0; i < 60; ++i) {
    auto actions = tick({}, 200ms);
    EXPECT_TRUE(actions.end.empty());
    EXPECT_EQ(actions.engine_busy, i >= 5) << i;
  }
  // Its scene's process went; its draw goes on. A new scene's process is
  // ended as it appears, and the watch goes on meanwhile; while it is
  // going, it is not ended again (each end fails the card shown then).
  guard.begin();
  auto refused = tick({use(22, 60, 0ms)}, 200ms);
  EXPECT_EQ(refused.end, std::vector<int>{22});
  EXPECT_TRUE(refused.engine_busy);
  auto going = tick({use(22, 60, 0ms)}, 200ms);
  EXPECT_TRUE(going.end.empty());
  EXPECT_TRUE(going.limit.empty());
  // The draw ends: a second later a new scene stands.
  for (int i = 0; i < 6; ++i) (void)tick({}, 0ms);
  guard.begin();
  auto kept = tick({use(24, 60, 0ms)}, 0ms);
  EXPECT_TRUE(kept.end.empty());
  EXPECT_EQ(kept.limit, std::vector<int>{24});
  EXPECT_FALSE(kept.engine_busy);
}

}  // namespace
}  // namespace velko
