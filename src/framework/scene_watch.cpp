// The watch over the renderer processes no page owns (a 3-D scene's): a few
// times a second it holds each to the memory limit and ends one past it or
// busy for too long. The scene's host then stops beating and the overlay's
// card gives its failure text; what the scene's frames held in this process
// goes back to the system.

#include <fmt/format.h>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "framework/qt_application.hpp"

namespace velko {

namespace {

constexpr int kReviewMs = 200;

}  // namespace

void QtApplication::watch_scene_processes() {
  if (!platform_.engine_processes || scene_watch_ != nullptr) return;
  scene_watch_ = new QTimer(ui_context_.get());
  scene_watch_->setInterval(kReviewMs);
  QObject::connect(scene_watch_, &QTimer::timeout, [this] { review_scene_processes(); });
  scene_watch_->start();
}

void QtApplication::review_scene_processes() {
  std::vector<int> pages;
  for (WebWindow* widget : live_windows()) {
    auto pid = static_cast<int>(widget->view()->page()->renderProcessPid());
    // A page between processes: its next one must not be taken for a scene's.
    if (pid <= 0) return;
    pages.push_back(pid);
  }
  EngineProcesses& processes = *platform_.engine_processes;
  auto seen = processes.renderers();
  auto actions = scene_guard_.review(SceneProcessGuard::Clock::now(), pages, seen);
  for (int pid : actions.limit) processes.limit_memory(pid, scene_guard_.limits().memory_bytes);
  for (int pid : actions.free) processes.limit_memory(pid, std::nullopt);
  for (int pid : actions.end) {
    fmt::print(stderr, "el proceso {} de una escena pasó su límite de memoria o de procesador; se termina\n", pid);
    processes.end(pid);
  }
  // The page that shows the scene fails its card at once, without waiting
  // for the beats to stop.
  if (!actions.end.empty()) (void)emit("scene-ended", std::nullopt);
  if (actions.gone) schedule_memory_trim();
}

}  // namespace velko
