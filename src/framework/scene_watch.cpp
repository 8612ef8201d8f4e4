// The watch over the renderer processes no page owns (a 3-D scene's): a few
// times a second it holds each to the memory limit and ends one past it or
// busy for too long. The scene's host then stops beating and the overlay's
// card gives its failure text; what the scene's frames held in this process
// goes back to the system. The processes are read on a thread of the watch's
// own, so that the pages' calls never wait on /proc; only the pages' own
// processes are read on the UI thread, where their pages live.

#include <fmt/format.h>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "framework/qt_application.hpp"

namespace velko {

namespace {

constexpr std::chrono::milliseconds kReview{200};

}  // namespace

void QtApplication::watch_scene_processes() {
  if (!platform_.engine_processes || scene_pages_timer_ != nullptr) return;
  scene_pages_timer_ = new QTimer(ui_context_.get());
  scene_pages_timer_->setInterval(static_cast<int>(kReview.count()));
  QObject::connect(scene_pages_timer_, &QTimer::timeout, [this] { note_page_processes(); });
  scene_pages_timer_->start();
  scene_watch_ = std::jthread([this](std::stop_token stop) {
    std::mutex idle;
    std::condition_variable_any wake;
    std::unique_lock lock(idle);
    while (!stop.stop_requested()) {
      (void)wake.wait_for(lock, stop, kReview, [] { return false; });
      if (!stop.stop_requested()) review_scene_processes();
    }
  });
}

void QtApplication::note_page_processes() {
  std::vector<int> pages;
  bool settled = true;
  for (WebWindow* widget : live_windows()) {
    auto pid = static_cast<int>(widget->view()->page()->renderProcessPid());
    // A page between processes: its next one must not be taken for a scene's.
    if (pid <= 0) settled = false;
    pages.push_back(pid);
  }
  std::lock_guard lock(scene_pages_mutex_);
  scene_pages_ = settled ? std::optional(std::move(pages)) : std::nullopt;
}

void QtApplication::review_scene_processes() {
  std::optional<std::vector<int>> pages;
  {
    std::lock_guard lock(scene_pages_mutex_);
    pages = scene_pages_;
  }
  if (!pages) return;
  EngineProcesses& processes = *platform_.engine_processes;
  auto actions = scene_guard_.review(SceneProcessGuard::Clock::now(), *pages, processes.renderers());
  for (int pid : actions.limit) processes.limit_memory(pid, scene_guard_.limits().memory_bytes);
  for (int pid : actions.free) processes.limit_memory(pid, std::nullopt);
  for (int pid : actions.end) {
    fmt::print(stderr, "el proceso {} de una escena pasó su límite de memoria o de procesador; se termina\n", pid);
    processes.end(pid);
  }
  // The page that shows the scene fails its card at once, without waiting
  // for the beats to stop.
  if (!actions.end.empty()) (void)emit("scene-ended", std::nullopt);
  if (actions.gone) executor_.post([this] { schedule_memory_trim(); });
}

}  // namespace velko
