#include "framework/scene_processes.hpp"

#include <algorithm>

namespace velko {

namespace {

template <typename Sample>
void keep_window(std::deque<Sample>& samples, std::chrono::steady_clock::time_point now,
                 std::chrono::milliseconds window) {
  // One sample at or before the window's start stays, to measure it whole.
  while (samples.size() > 2 && now - samples[1].at >= window) samples.pop_front();
}

double milliseconds(std::chrono::steady_clock::duration span) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

bool SceneProcessGuard::busy(const Watched& watched) const {
  if (watched.samples.size() < 2) return false;
  const Sample& first = watched.samples.front();
  const Sample& last = watched.samples.back();
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(last.at - first.at);
  if (span < limits_.busy_window) return false;
  auto used = last.used - first.used;
  return static_cast<double>(used.count()) >= limits_.busy_share * static_cast<double>(span.count());
}

// The least this process and the disk held since the program last rested
// is what was there without a scene; what grows while the program's own
// work runs is the program's and moves it up.
bool SceneProcessGuard::over_budget(std::uint64_t browser_side_bytes, bool program_working) {
  if (browser_side_floor_ && program_working && browser_side_bytes > browser_side_last_)
    *browser_side_floor_ += browser_side_bytes - browser_side_last_;
  browser_side_last_ = browser_side_bytes;
  if (!browser_side_floor_ || browser_side_bytes < *browser_side_floor_) browser_side_floor_ = browser_side_bytes;
  if (budget_spent_) return false;
  return browser_side_bytes - *browser_side_floor_ > limits_.browser_side_bytes;
}

bool SceneProcessGuard::engine_busy(Clock::time_point now, const std::optional<EngineThreadsUse>& use) {
  if (!use) return false;
  recent_engine_.push_back({now, *use});
  keep_window(recent_engine_, now, limits_.engine_busy_window);
  const EngineSample& first = recent_engine_.front();
  const double span = milliseconds(now - first.at);
  if (span < milliseconds(limits_.engine_busy_window)) return false;
  const double drawn = milliseconds(use->drawing - first.use.drawing);
  return drawn >= limits_.engine_busy_share * span;
}

bool SceneProcessGuard::over_engine(Clock::time_point now, const std::optional<EngineThreadsUse>& use) {
  const bool settled = std::ranges::any_of(
      watched_, [&](const auto& entry) { return now - entry.second.since >= limits_.engine_settle; });
  if (!use || !settled) {
    scene_engine_.clear();
    return false;
  }
  scene_engine_.push_back({now, *use});
  keep_window(scene_engine_, now, limits_.engine_window);
  // The time of both threads since the last sample at least `window` old.
  auto since = [&](std::chrono::milliseconds window) -> std::optional<std::pair<double, double>> {
    auto first = std::find_if(scene_engine_.rbegin(), scene_engine_.rend(),
                              [&](const EngineSample& sample) { return now - sample.at >= window; });
    if (first == scene_engine_.rend()) return std::nullopt;
    const double span = milliseconds(now - first->at);
    return std::pair{milliseconds(use->drawing - first->use.drawing) / span,
                     milliseconds(use->compositing - first->use.compositing) / span};
  };
  if (auto burst = since(limits_.engine_burst_window);
      burst && burst->first + burst->second >= limits_.engine_burst_share)
    return true;
  auto whole = since(limits_.engine_window);
  return whole && (whole->first + whole->second >= limits_.engine_share || whole->second >= limits_.compositing_share);
}

void SceneProcessGuard::end_scene(SceneProcessActions& actions) {
  for (const auto& [pid, watched] : watched_) {
    actions.end.push_back(pid);
    ended_.insert(pid);
  }
  watched_.clear();
  scene_engine_.clear();
  actions.gone = true;
}

SceneProcessActions SceneProcessGuard::review(const SceneProcessReview& review) {
  SceneProcessActions actions;
  const Clock::time_point now = review.now;
  // Judged before this review's processes: a new one is refused while the
  // engine still draws for what went before it.
  actions.engine_busy = engine_busy(now, review.engine_threads) && watched_.empty();
  std::set<int> present;
  for (const RendererUse& renderer : review.renderers) {
    present.insert(renderer.pid);
    if (std::ranges::find(review.page_processes, renderer.pid) != review.page_processes.end()) {
      pages_.insert(renderer.pid);
      if (watched_.erase(renderer.pid) > 0) actions.free.push_back(renderer.pid);
      continue;
    }
    // Ended, and going: neither judged again nor taken for a new scene's.
    if (pages_.contains(renderer.pid) || ended_.contains(renderer.pid)) continue;
    auto [entry, added] = watched_.try_emplace(renderer.pid, Watched{now, {}});
    if (added && actions.engine_busy) {
      actions.end.push_back(renderer.pid);
      ended_.insert(renderer.pid);
      actions.refused = true;
      watched_.erase(entry);
      continue;
    }
    if (added) actions.limit.push_back(renderer.pid);
    Watched& watched = entry->second;
    if (now - watched.since >= limits_.settle) actions.lower.push_back(renderer.pid);
    // While the scene draws, its time is not counted against it: the window
    // starts again once its frames stop.
    if (review.drawing) watched.samples.clear();
    watched.samples.push_back({now, renderer.busy_time});
    keep_window(watched.samples, now, limits_.busy_window);
    bool at_limit = renderer.private_bytes + limits_.memory_margin >= limits_.memory_bytes;
    if (renderer.resident_bytes > limits_.resident_bytes || at_limit || busy(watched)) {
      actions.end.push_back(renderer.pid);
      ended_.insert(renderer.pid);
      watched_.erase(entry);
      actions.gone = true;
    }
  }
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    it = watched_.erase(it);
    actions.gone = true;
  }
  std::erase_if(pages_, [&](int pid) { return !present.contains(pid); });
  std::erase_if(ended_, [&](int pid) { return !present.contains(pid); });
  if (over_budget(review.browser_side_bytes, review.program_working) && !watched_.empty()) {
    // The scene's process holds what it handed over: ending it lets go.
    budget_spent_ = true;
    actions.over_budget = true;
    end_scene(actions);
  }
  if (over_engine(now, review.engine_threads)) {
    actions.over_engine = true;
    end_scene(actions);
  }
  std::erase_if(actions.lower, [&](int pid) { return !watched_.contains(pid); });
  actions.watched = watched_.size();
  return actions;
}

}  // namespace velko
