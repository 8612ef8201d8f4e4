#include "framework/scene_processes.hpp"

#include <algorithm>

namespace velko {

bool SceneProcessGuard::busy(const Watched& watched) const {
  if (watched.samples.size() < 2) return false;
  const Sample& first = watched.samples.front();
  const Sample& last = watched.samples.back();
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(last.at - first.at);
  if (span < limits_.busy_window) return false;
  auto used = last.used - first.used;
  return static_cast<double>(used.count()) >= limits_.busy_share * static_cast<double>(span.count());
}

// The least this process and the disk held since the scene began is what
// was there without it.
bool SceneProcessGuard::over_budget(std::uint64_t browser_side_bytes) {
  if (!browser_side_floor_ || browser_side_bytes < *browser_side_floor_) browser_side_floor_ = browser_side_bytes;
  if (budget_spent_) return false;
  return browser_side_bytes - *browser_side_floor_ > limits_.browser_side_bytes;
}

SceneProcessActions SceneProcessGuard::review(const SceneProcessReview& review) {
  SceneProcessActions actions;
  const Clock::time_point now = review.now;
  std::set<int> present;
  for (const RendererUse& renderer : review.renderers) {
    present.insert(renderer.pid);
    if (std::ranges::find(review.page_processes, renderer.pid) != review.page_processes.end()) {
      pages_.insert(renderer.pid);
      if (watched_.erase(renderer.pid) > 0) actions.free.push_back(renderer.pid);
      continue;
    }
    if (pages_.contains(renderer.pid)) continue;
    auto [entry, added] = watched_.try_emplace(renderer.pid, Watched{now, {}});
    if (added) actions.limit.push_back(renderer.pid);
    Watched& watched = entry->second;
    if (now - watched.since >= limits_.settle) actions.lower.push_back(renderer.pid);
    // While the scene draws, its time is not counted against it: the window
    // starts again once its frames stop.
    if (review.drawing) watched.samples.clear();
    watched.samples.push_back({now, renderer.busy_time});
    // One sample at or before the window's start stays, to measure it whole.
    while (watched.samples.size() > 2 && now - watched.samples[1].at >= limits_.busy_window)
      watched.samples.pop_front();
    bool at_limit = renderer.private_bytes + limits_.memory_margin >= limits_.memory_bytes;
    if (renderer.resident_bytes > limits_.resident_bytes || at_limit || busy(watched)) {
      actions.end.push_back(renderer.pid);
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
  if (over_budget(review.browser_side_bytes) && !watched_.empty()) {
    // The scene's process holds what it handed over: ending it lets go.
    budget_spent_ = true;
    actions.over_budget = true;
    for (const auto& [pid, watched] : watched_) actions.end.push_back(pid);
    watched_.clear();
    actions.gone = true;
  }
  std::erase_if(actions.lower, [&](int pid) { return !watched_.contains(pid); });
  actions.watched = watched_.size();
  return actions;
}

}  // namespace velko
