// The watch over the renderer processes no page owns (a 3-D scene's): from
// the moment a scene's frame asks for its document until a while after the
// last such process has gone, a few times a second it holds each to the
// memory limit, gives it the processor last, and ends one past its limits,
// busy for too long without drawing, whose scene holds too much in this
// process or on the engine's disk, or keeps the engine's drawing and
// compositor threads in this process busy past what the runtime's own
// pacing asks of them. The scene's host then stops beating and
// the overlay's card gives its failure text; what the scene's frames held in
// this process goes back to the system. With no scene the watch's thread
// sleeps and its clock is stopped; it goes on while the engine's drawing
// thread still draws an ended scene's work, and a new scene fails at once
// meanwhile. The processes are read on the watch's
// own thread, so that the pages' calls never wait on /proc; only the pages'
// own processes are read on the UI thread, where their pages live.

#include <fmt/format.h>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "framework/qt_application.hpp"

namespace velko {

namespace {

using SceneClock = SceneProcessGuard::Clock;

constexpr std::chrono::milliseconds kReview{200};
// How long the watch goes on once no scene process stands: the first one
// of a scene may still be starting, and a scene's next try may come.
constexpr std::chrono::milliseconds kWindDown{3000};
// The overlay says that the scene draws at each beat of its host (twice a
// second) while its frames come: a word older than this no longer holds.
constexpr std::chrono::milliseconds kDrawingHolds{1500};

// The web engine's process program as Qt starts it: the one its variable
// names, else the one in Qt's folder of helper programs, else the one beside
// this program.
std::filesystem::path engine_program() {
  if (QString named = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"); !named.isEmpty())
    return std::filesystem::path(named.toStdString());
  const std::filesystem::path name = "QtWebEngineProcess";
  std::filesystem::path in_qt =
      std::filesystem::path(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString()) / name;
  std::error_code error;
  if (std::filesystem::exists(in_qt, error)) return in_qt;
  return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / name;
}

// The bytes of the files under a folder; 0 when there is none.
std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code size_error;
    if (it->is_regular_file(size_error)) {
      const auto size = it->file_size(size_error);
      if (!size_error) total += size;
    }
  }
  return total;
}

std::int64_t clock_ticks(SceneClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

void QtApplication::prepare_scene_watch() {
  if (!platform_.engine_processes || scene_processes_) return;
  scene_processes_ = platform_.engine_processes(engine_program());
  if (!scene_processes_) return;
  scene_pages_timer_ = new QTimer(ui_context_.get());
  scene_pages_timer_->setInterval(static_cast<int>(kReview.count()));
  QObject::connect(scene_pages_timer_, &QTimer::timeout, [this] { note_page_processes(); });
  (void)listen("scene-drawing", [this](const std::optional<std::string>&) {
    scene_drawn_at_.store(clock_ticks(SceneClock::now()), std::memory_order_relaxed);
  });
  scene_watch_ = std::jthread([this](std::stop_token stop) { run_scene_watch(stop); });
}

void QtApplication::watch_scene() {
  if (!scene_processes_) return;
  note_page_processes();
  {
    std::lock_guard lock(scene_pages_mutex_);
    scene_asked_ = SceneClock::now();
    // Each scene (a try again too) begins its own share, watch going or not.
    scene_began_ = true;
    if (scene_watching_) return;
    scene_watching_ = true;
  }
  scene_drawn_at_.store(0, std::memory_order_relaxed);
  scene_pages_timer_->start();
  scene_wake_.notify_all();
}

void QtApplication::run_scene_watch(std::stop_token stop) {
  std::unique_lock lock(scene_pages_mutex_);
  while (scene_wake_.wait(lock, stop, [this] { return scene_watching_; }) && !stop.stop_requested()) {
    // The watch slept: no scene stood for a while and the engine was idle,
    // so what the program holds now is its own.
    scene_guard_.rest();
    SceneClock::time_point standing = SceneClock::now();
    while (!stop.stop_requested()) {
      if (std::exchange(scene_began_, false)) scene_guard_.begin();
      lock.unlock();
      const bool scene_standing = review_scene_processes();
      lock.lock();
      const SceneClock::time_point now = SceneClock::now();
      if (scene_standing) standing = now;
      if (now - std::max(standing, scene_asked_) >= kWindDown) break;
      (void)scene_wake_.wait_for(lock, stop, kReview, [] { return false; });
    }
    if (stop.stop_requested()) return;
    scene_watching_ = false;
    executor_.post([this] {
      std::lock_guard ended(scene_pages_mutex_);
      if (!scene_watching_) scene_pages_timer_->stop();
    });
  }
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

bool QtApplication::review_scene_processes() {
  std::optional<std::vector<int>> pages;
  {
    std::lock_guard lock(scene_pages_mutex_);
    pages = scene_pages_;
  }
  // Pages between processes: nothing is judged, and the watch goes on.
  if (!pages) return true;
  EngineProcesses& processes = *scene_processes_;
  const std::vector<RendererUse> renderers = processes.renderers();
  const SceneClock::time_point now = SceneClock::now();
  const auto drawn_at =
      SceneClock::time_point(std::chrono::milliseconds(scene_drawn_at_.load(std::memory_order_relaxed)));
  SceneProcessReview review{now, *pages, renderers, now - drawn_at < kDrawingHolds,
                            processes.own_use().resident_bytes + folder_bytes(blob_folder_)};
  if (platform_.engine_threads) review.engine_threads = platform_.engine_threads();
  review.program_working = pool_.busy();
  auto actions = scene_guard_.review(review);
  for (int pid : actions.limit) processes.limit_memory(pid, scene_guard_.limits().memory_bytes);
  for (int pid : actions.free) processes.limit_memory(pid, std::nullopt);
  for (int pid : actions.lower) processes.lower_priority(pid);
  if (actions.over_budget)
    fmt::print(stderr, "una escena dejó demasiado en la memoria del programa o en el disco; se termina\n");
  if (actions.over_engine)
    fmt::print(stderr, "una escena ocupó demasiado el dibujo o la composición del programa; se termina\n");
  if (actions.refused)
    fmt::print(stderr, "el programa todavía dibuja lo de una escena terminada; la nueva se termina\n");
  for (int pid : actions.end) {
    if (!actions.over_budget && !actions.over_engine && !actions.refused)
      fmt::print(stderr, "el proceso {} de una escena pasó su límite de memoria o de procesador; se termina\n", pid);
    processes.end(pid);
  }
  // The page that shows the scene fails its card at once, without waiting
  // for the beats to stop.
  if (!actions.end.empty()) (void)emit("scene-ended", std::nullopt);
  if (actions.gone) executor_.post([this] { schedule_memory_trim(); });
  return actions.watched > 0 || actions.engine_busy;
}

}  // namespace velko
