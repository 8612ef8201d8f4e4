#pragma once
// The Qt application behind `Application`, declared once so that its parts
// can live by concern: start-up and events (application.cpp), windows
// (windows.cpp), typing into its own windows (own_typing.cpp), the tray
// (tray.cpp), the page bridge and the framework's own rows (bridge.cpp) and
// the services (services.cpp). Internal to the framework.

#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QSystemTrayIcon>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dispatch/command_table.hpp"
#include "framework/application.hpp"
#include "framework/quit_deadline.hpp"
#include "framework/scene_processes.hpp"
#include "framework/updater.hpp"
#include "framework/web_window.hpp"

class QIcon;
class QTimer;
class QWebEngineProfile;

namespace velko {

std::string_view bootstrap_script_source();
AssetTable framework_icons();

std::string window_gone(std::string_view label);
// Fails when the pixels do not match the image's size.
std::expected<QIcon, std::string> icon_from(const RgbaImage& image);

class QtExecutor final : public UiExecutor {
 public:
  explicit QtExecutor(QObject* context) : context_(context) {}
  void post(Task task) override { QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection); }
  bool on_ui_thread() const override { return QThread::currentThread() == context_->thread(); }

 private:
  QObject* context_;
};

class QtApplication;

// The handle of one web-view window. Queries read the snapshot the UI thread
// last wrote; requests from other threads are queued to it.
class QtWindow final : public Window {
 public:
  QtWindow(QtApplication& application, WebWindow* widget);
  // A window whose page waits until it is needed (`page_when_needed`).
  QtWindow(QtApplication& application, WindowConfig waiting);

  std::string label() const override { return label_; }
  std::expected<PhysicalPoint, std::string> outer_position() const override;
  std::expected<PhysicalPoint, std::string> inner_position() const override;
  std::expected<PhysicalSize, std::string> outer_size() const override;
  std::expected<PhysicalSize, std::string> inner_size() const override;
  std::expected<double, std::string> scale_factor() const override;
  std::expected<bool, std::string> is_visible() const override;
  Status set_position(PhysicalPoint position) override;
  Status set_size(PhysicalSize size) override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_content_protected(bool protect) override;
  std::optional<NativeWindowHandle> native_handle() const override;

  Status close();
  Status start_dragging();
  WebWindow* widget() const { return widget_.data(); }
  // Not built yet: its page waits until the window is needed.
  bool waiting() const { return !built_.load(std::memory_order_acquire); }

  // Events sent to a window made with `page_when_needed` while its page
  // does not listen to them, the latest of each name, for the page's first
  // document (UI thread).
  void keep(const std::string& event, const std::optional<std::string>& payload);
  std::vector<std::optional<std::string>> take_kept(const std::string& event);
  void stop_keeping() {
    keeping_ = false;
    kept_.clear();
  }
  bool keeping() const { return keeping_; }

 private:
  // Builds the waiting window's widget and page (UI thread).
  void build();
  // Runs `operation` on the UI thread for this very handle.
  Status on_ui_thread(std::function<Status(QtWindow&)> operation);
  template <class F>
  auto read(F field) const -> std::expected<decltype(field(WindowSnapshot{})), std::string>;
  Status request(std::function<Status(WebWindow&)> operation);
  // A request that cannot fail once the window exists.
  Status apply(std::function<void(WebWindow&)> operation);

  QtApplication& app_;
  std::string label_;
  QPointer<WebWindow> widget_;
  std::atomic<std::shared_ptr<SnapshotCell>> cell_;
  std::optional<WindowConfig> waiting_;  // until built
  std::atomic<bool> built_{true};
  bool keeping_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// The services a builder can add. Each starts once, in the order of the
// builder's first call for it; a service's rows and objects exist only then.
enum class FrameworkService { single_instance, deep_links, global_shortcuts, updater, process, autostart };

struct ApplicationBuilder::Services {
  std::vector<FrameworkService> order;
  SecondInstanceHandler second_instance;
  ShortcutHandler shortcut_handler;
  SetupClosure setup;
  std::function<void(Application&)> before_teardown;
  const CommandTable* commands = nullptr;
  std::optional<AppPaths> paths;
  std::optional<Platform> platform;

  void add(FrameworkService service) {
    for (FrameworkService added : order)
      if (added == service) return;
    order.push_back(service);
  }
};

class QtApplication final : public Application, public WindowLayer {
 public:
  QtApplication(AppContext context, AssetTable assets, Platform platform, AppPaths paths,
                std::vector<std::string> arguments, const CommandTable* commands);
  ~QtApplication() override;

  // AppHandle
  WindowLayer& windows() override { return *this; }
  const AppPaths& paths() const override { return paths_; }
  Platform& platform() override { return platform_; }
  GlobalShortcuts& shortcuts() override { return *shortcuts_; }
  ManagedStates& states() override { return states_; }
  UiExecutor& ui() override { return executor_; }
  BlockingPool& blocking_pool() override { return pool_; }
  Status emit(std::string_view event, std::optional<std::string> payload) override;
  Status emit_to(std::string_view label, std::string_view event, std::optional<std::string> payload) override;
  void exit(int code) override;

  // WindowLayer (windows.cpp)
  std::shared_ptr<Window> window(std::string_view label) override { return find(label); }
  std::vector<MonitorInfo> monitors() override;
  std::optional<PhysicalPoint> cursor_position() override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& options) override;
  // (own_typing.cpp)
  bool type_into_own_window(std::string_view text) override;
  // The handle of a label; null when there is no such window.
  std::shared_ptr<QtWindow> find(std::string_view label);
  // The widget and page of a window (UI thread).
  WebWindow* build_widget(const WindowConfig& options);

  // Application: identity and core listeners (application.cpp)
  const AppContext& context() const { return context_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  std::uint64_t listen(std::string event, CoreListener listener);
  void unlisten(std::uint64_t id);

  // Tray (tray.cpp)
  Status create_tray(TrayOptions options);
  Status set_tray_icon(std::string_view id, const RgbaImage& image);
  bool has_tray(std::string_view id) const;
  bool choose_tray_item(std::string_view tray_id, std::string_view item_id);
  std::optional<RgbaImage> default_window_icon() const;

  // Services (services.cpp)
  Status register_url_schemes();
  std::vector<std::string> current_links() const;
  void handle_link_arguments(const std::vector<std::string>& arguments);
  Status enable_autostart();
  Status disable_autostart();
  bool autostart_enabled() const;
  Updater& updater();
  void restart();
  // The end of a run once its event loop has returned: waits on the outside
  // world are told to stop and the pool's jobs get a moment to end. When one
  // cannot, the process ends here with `code`, since what the job uses must
  // not be torn down under it; true when the teardown may go on.
  bool stop_work(int code);
  // Quitting, from the moment it is asked, ends the process within this
  // deadline's time whatever the engine's threads are doing.
  void hold_to(std::shared_ptr<QuitDeadline> deadline) { quit_deadline_ = std::move(deadline); }
  // Starts that deadline (once): the program is ending with `code`.
  void arm_quit_deadline(int code);

  // The bridge (bridge.cpp): calls refused because they came from a
  // sub-frame or another origin.
  std::size_t refused_calls();

  // Starts the builder's services in order, then the web profile and the
  // declared windows; false when another copy runs and has the arguments.
  std::expected<bool, std::string> start(const ApplicationBuilder::Services& services,
                                         const std::vector<std::function<void(ManagedStates&)>>& states);

 private:
  struct TrayEntry {
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
    RgbaImage image;
  };

  // services.cpp
  std::expected<bool, std::string> start_service(FrameworkService service,
                                                 const ApplicationBuilder::Services& services);
  std::expected<bool, std::string> claim_single_instance(SecondInstanceHandler handler);
  void collect_links();
  void open_shortcuts(ShortcutGrab::Handler handler);
  std::filesystem::path executable_path() const;
  bool is_configured_link(std::string_view argument) const;

  // bridge.cpp: one call from a page, and the framework's "module|command"
  // rows: those every application has, and those a service adds.
  void handle_call(WebWindow& window, std::string id, std::string name, std::string arguments);
  void add_core_rows();
  void add_service_rows(FrameworkService service);
  void download_update(const Responder& responder, std::string label, bool then_install);

  // application.cpp: events a page listens to, by listener id.
  std::uint64_t listen_page(WebWindow& window, std::string event);
  void unlisten_page(WebWindow& window, std::uint64_t id);

  // windows.cpp
  void refresh_monitors();
  void refresh_cursor();
  std::vector<WebWindow*> live_windows();
  // The web window keys go to, for Qt and for the display server alike;
  // null when they go to another program's (UI thread).
  WebWindow* keyboard_focus_window();
  std::vector<std::shared_ptr<QtWindow>> keeping_windows();
  // Gives back to the system the memory the allocator holds free, a while
  // after pages have loaded or windows have gone.
  void schedule_memory_trim();

  // scene_watch.cpp: the renderer processes no page owns, held to bounds
  // while a scene is shown; the pages' own processes are noted on the UI
  // thread, the rest reviewed on the watch's thread.
  void prepare_scene_watch();
  // A scene's frame asked for its document (UI thread).
  void watch_scene();
  void run_scene_watch(std::stop_token stop);
  void note_page_processes();
  // Whether a scene's process still stands, or the engine still draws an
  // ended scene's work.
  bool review_scene_processes();

  AppContext context_;
  AssetTable assets_;
  Platform platform_;
  AppPaths paths_;
  std::vector<std::string> arguments_;
  const CommandTable* commands_;
  CommandTable framework_rows_;
  std::unique_ptr<QObject> ui_context_;
  QtExecutor executor_;
  ManagedStates states_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::unique_ptr<ShortcutGrab> shortcuts_;
  std::unique_ptr<QSocketNotifier> shortcut_events_;
  std::unique_ptr<Updater> updater_;
  QWebEngineProfile* profile_ = nullptr;
  QString bootstrap_;
  std::map<std::string, std::unique_ptr<TrayEntry>> trays_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<QtWindow>, std::less<>> windows_;
  std::map<std::uint64_t, std::pair<std::string, CoreListener>> core_listeners_;
  std::map<std::uint64_t, std::pair<std::string, std::string>> page_listeners_;  // id -> (label, event)
  std::uint64_t next_listener_ = 0;
  std::vector<MonitorInfo> monitors_;
  std::optional<PhysicalPoint> cursor_;
  // The pointer as other threads read it: a query of the framework's own
  // connection, opened at the first such read, with no hop to the UI thread.
  std::once_flag pointer_opened_;
  std::unique_ptr<KeyboardState> pointer_;
  std::vector<std::string> links_;
  QTimer* memory_trim_ = nullptr;
  std::shared_ptr<EngineProcesses> scene_processes_;
  SceneProcessGuard scene_guard_;  // the watch's thread only
  QTimer* scene_pages_timer_ = nullptr;
  // Guards the pages' processes and the watch's state.
  std::mutex scene_pages_mutex_;
  std::condition_variable_any scene_wake_;
  bool scene_watching_ = false;
  // A scene's frame asked for its document since the last review.
  bool scene_began_ = false;
  std::chrono::steady_clock::time_point scene_asked_;
  // The pages' processes, or nothing while a page is between processes.
  std::optional<std::vector<int>> scene_pages_;
  // When the overlay last said that the scene draws, in ms of the steady clock.
  std::atomic<std::int64_t> scene_drawn_at_{0};
  // Where the engine keeps blobs on disk; removed at the quit.
  std::filesystem::path blob_folder_;
  std::shared_ptr<QuitDeadline> quit_deadline_;

  std::jthread scene_watch_;  // stops before what it reads goes away
  BlockingPool pool_;         // last: its threads stop before the rest goes away
};

// Takes WebRTC's peer connections out of every frame of the profile's pages
// (peer_connections.cpp).
void forbid_peer_connections(QWebEngineProfile& profile);
// Bounds what a 3-D scene's documents ask of WebGL, with the table's guard
// script (scene_webgl_guard.cpp).
void guard_scene_webgl(QWebEngineProfile& profile, const AssetTable& assets);

// The one implementation of the public application.
inline QtApplication& impl(Application& application) { return static_cast<QtApplication&>(application); }
inline const QtApplication& impl(const Application& application) {
  return static_cast<const QtApplication&>(application);
}

}  // namespace velko
