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

SceneProcessActions SceneProcessGuard::review(Clock::time_point now, std::span<const int> page_processes,
                                              std::span<const RendererUse> renderers) {
  SceneProcessActions actions;
  std::set<int> present;
  for (const RendererUse& renderer : renderers) {
    present.insert(renderer.pid);
    if (std::ranges::find(page_processes, renderer.pid) != page_processes.end()) {
      pages_.insert(renderer.pid);
      if (watched_.erase(renderer.pid) > 0) actions.free.push_back(renderer.pid);
      continue;
    }
    if (pages_.contains(renderer.pid)) continue;
    auto [entry, added] = watched_.try_emplace(renderer.pid);
    if (added) actions.limit.push_back(renderer.pid);
    Watched& watched = entry->second;
    watched.samples.push_back({now, renderer.processor_time});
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
  return actions;
}

}  // namespace velko
