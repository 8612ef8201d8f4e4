// Start-up in the builder's order, events between the core and the pages,
// and the public `Application` and `ApplicationBuilder` over the Qt
// application (qt_application.hpp).

#include "framework/application.hpp"

#include <fmt/format.h>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include "common/stop_request.hpp"
#include "framework/qt_application.hpp"

namespace velko {

QtApplication::QtApplication(AppContext context, AssetTable assets, Platform platform, AppPaths paths,
                             std::vector<std::string> arguments, const CommandTable* commands)
    : context_(std::move(context)),
      assets_(assets),
      platform_(std::move(platform)),
      paths_(std::move(paths)),
      arguments_(std::move(arguments)),
      commands_(commands),
      ui_context_(std::make_unique<QObject>()),
      executor_(ui_context_.get()) {}

QtApplication::~QtApplication() {
  // The next copy may start while the engine below still ends.
  if (single_instance_) single_instance_->release();
  // The watch reads the pages' processes and emits to them.
  if (scene_watch_.joinable()) {
    scene_watch_.request_stop();
    scene_watch_.join();
  }
  // Nor do the pages' processes get read again while the windows go.
  if (scene_pages_timer_) scene_pages_timer_->stop();
  // Pages go before the profile they use.
  std::vector<QPointer<WebWindow>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, window] : windows_) open.emplace_back(window->widget());
  }
  for (auto& widget : open) delete widget.data();
  trays_.clear();
  delete profile_;
  // The engine leaves the files of the blobs it kept on disk at its quit;
  // nothing of them is wanted at the next start.
  if (!blob_folder_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(blob_folder_, error);
  }
}

std::expected<bool, std::string> QtApplication::start(const ApplicationBuilder::Services& services,
                                                      const std::vector<std::function<void(ManagedStates&)>>& states) {
  add_core_rows();
  for (FrameworkService service : services.order) {
    auto started = start_service(service, services);
    if (!started || !*started) return started;
    add_service_rows(service);
  }
  // The core asks for shortcuts whether or not the program handles them.
  if (!shortcuts_) open_shortcuts(nullptr);
  for (const auto& registration : states) registration(states_);

  QByteArray channel_script;
  QFile channel_file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!channel_file.open(QIODevice::ReadOnly)) return std::unexpected(std::string("qwebchannel.js is missing"));
  channel_script = channel_file.readAll();
  bootstrap_ =
      QString::fromUtf8(bootstrap_script_source().data(), static_cast<qsizetype>(bootstrap_script_source().size()));
  bootstrap_.replace(QStringLiteral("@QWEBCHANNEL@"), QString::fromUtf8(channel_script));

  profile_ = new QWebEngineProfile(QString::fromStdString(context_.identifier));
  if (paths_.local_data_dir)
    profile_->setPersistentStoragePath(QString::fromStdString((*paths_.local_data_dir / "webview").string()));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  blob_folder_ = std::filesystem::path(profile_->persistentStoragePath().toStdString()) / "blob_storage";
  // The overlay never gets a user gesture (it lets clicks through), so the
  // default autoplay policy would keep every voice and chime silent.
  profile_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  profile_->installUrlSchemeHandler(kAppScheme, new AssetSchemeHandler(
                                                    assets_, [this] { watch_scene(); }, profile_));
  forbid_peer_connections(*profile_);
  guard_scene_webgl(*profile_, assets_);

  if (auto icon = default_window_icon()) {
    if (auto qt_icon = icon_from(*icon)) QApplication::setWindowIcon(*qt_icon);
  }
  refresh_monitors();
  prepare_scene_watch();
  for (const WindowConfig& config : context_.windows) {
    if (!config.create) continue;
    auto created = create_window(config);
    if (!created) return std::unexpected(created.error());
  }
  return true;
}

// ---- events -------------------------------------------------------------------

Status QtApplication::emit(std::string_view event, std::optional<std::string> payload) {
  if (!executor_.on_ui_thread()) {
    executor_.post([this, name = std::string(event), payload = std::move(payload)]() { (void)emit(name, payload); });
    return {};
  }
  std::string name(event);
  std::vector<CoreListener> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : core_listeners_)
      if (entry.first == name) listeners.push_back(entry.second);
  }
  for (auto& listener : listeners) listener(payload);
  for (WebWindow* widget : live_windows())
    if (widget->listens_to(name)) widget->deliver(name, payload);
  for (auto& window : keeping_windows())
    if (!window->widget() || !window->widget()->listens_to(name)) window->keep(name, payload);
  return {};
}

Status QtApplication::emit_to(std::string_view label, std::string_view event, std::optional<std::string> payload) {
  if (!executor_.on_ui_thread()) {
    executor_.post([this, target = std::string(label), name = std::string(event), payload = std::move(payload)]() {
      (void)emit_to(target, name, payload);
    });
    return {};
  }
  auto window = find(label);
  std::string name(event);
  if (window && window->keeping() && (!window->widget() || !window->widget()->listens_to(name))) {
    window->keep(name, payload);
    return {};
  }
  if (!window || !window->widget()) return std::unexpected(fmt::format("no window `{}`", label));
  if (window->widget()->listens_to(name)) window->widget()->deliver(name, payload);
  return {};
}

namespace {
// From the quit's request: the pool's jobs get a second (stop_work), the
// engine's teardown what is left.
constexpr std::chrono::milliseconds kQuitWithin{1500};
}  // namespace

void QtApplication::arm_quit_deadline(int code) {
  if (!quit_deadline_) return;
  quit_deadline_->arm(kQuitWithin, code, [processes = scene_processes_, blobs = blob_folder_] {
    if (!blobs.empty()) {
      std::error_code error;
      std::filesystem::remove_all(blobs, error);
    }
    // A renderer whose script never returns would outlive this process.
    // Ended last, just before the process ends: the teardown still running
    // on the main thread would otherwise hear of the renderers' end and
    // reach for pages it has half taken down.
    if (processes) {
      const std::vector<RendererUse> renderers = processes->renderers();
      for (const RendererUse& renderer : renderers) processes->end(renderer.pid);
    }
  });
}

void QtApplication::exit(int code) {
  arm_quit_deadline(code);
  QMetaObject::invokeMethod(
      ui_context_.get(), [code]() { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

std::uint64_t QtApplication::listen(std::string event, CoreListener listener) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = ++next_listener_;
  core_listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void QtApplication::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  core_listeners_.erase(id);
}

std::uint64_t QtApplication::listen_page(WebWindow& window, std::string event) {
  window.add_listener(event);
  if (auto handle = find(window.label()); handle && handle->keeping()) {
    // After the answer to this call, so that the page's handler is in place.
    for (auto& payload : handle->take_kept(event))
      executor_.post([target = QPointer<WebWindow>(&window), event, payload = std::move(payload)]() {
        if (target && target->listens_to(event)) target->deliver(event, payload);
      });
  }
  std::lock_guard lock(mutex_);
  std::uint64_t id = ++next_listener_;
  page_listeners_.emplace(id, std::make_pair(window.label(), std::move(event)));
  return id;
}

// A page removes only its own listeners; other ids are ignored.
void QtApplication::unlisten_page(WebWindow& window, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto entry = page_listeners_.find(id);
  if (entry != page_listeners_.end() && entry->second.first == window.label()) {
    window.remove_listener(entry->second.second);
    page_listeners_.erase(entry);
  }
}

// ---- the public application ------------------------------------------------------

Application::~Application() = default;

const AppContext& Application::context() const { return impl(*this).context(); }
const std::vector<std::string>& Application::arguments() const { return impl(*this).arguments(); }
std::expected<std::shared_ptr<Window>, std::string> Application::create_window(const WindowConfig& options) {
  return impl(*this).create_window(options);
}
std::uint64_t Application::listen(std::string event, CoreListener listener) {
  return impl(*this).listen(std::move(event), std::move(listener));
}
void Application::unlisten(std::uint64_t id) { impl(*this).unlisten(id); }
Status Application::create_tray(TrayOptions options) { return impl(*this).create_tray(std::move(options)); }
Status Application::set_tray_icon(std::string_view id, const RgbaImage& icon) {
  return impl(*this).set_tray_icon(id, icon);
}
bool Application::has_tray(std::string_view id) const { return impl(*this).has_tray(id); }
std::optional<RgbaImage> Application::default_window_icon() const { return impl(*this).default_window_icon(); }
Status Application::register_url_schemes() { return impl(*this).register_url_schemes(); }
std::vector<std::string> Application::current_links() const { return impl(*this).current_links(); }
void Application::handle_link_arguments(const std::vector<std::string>& arguments) {
  impl(*this).handle_link_arguments(arguments);
}
Status Application::enable_autostart() { return impl(*this).enable_autostart(); }
Status Application::disable_autostart() { return impl(*this).disable_autostart(); }
bool Application::autostart_enabled() const { return impl(*this).autostart_enabled(); }
Updater& Application::updater() { return impl(*this).updater(); }
void Application::restart() { impl(*this).restart(); }

// ---- the builder -----------------------------------------------------------------

ApplicationBuilder::ApplicationBuilder() : services_(std::make_unique<Services>()) {}
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::single_instance(SecondInstanceHandler handler) {
  services_->second_instance = std::move(handler);
  services_->add(FrameworkService::single_instance);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::deep_links() {
  services_->add(FrameworkService::deep_links);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::global_shortcuts(ShortcutHandler handler) {
  services_->shortcut_handler = std::move(handler);
  services_->add(FrameworkService::global_shortcuts);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::updater() {
  services_->add(FrameworkService::updater);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::process() {
  services_->add(FrameworkService::process);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::autostart() {
  services_->add(FrameworkService::autostart);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::platform(Platform platform) {
  services_->platform = std::move(platform);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::paths(AppPaths paths) {
  services_->paths = std::move(paths);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::setup(SetupClosure closure) {
  services_->setup = std::move(closure);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::before_teardown(std::function<void(Application&)> closure) {
  services_->before_teardown = std::move(closure);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::commands(const CommandTable* table) {
  services_->commands = table;
  return *this;
}

std::expected<int, std::string> ApplicationBuilder::run(AppContext context, AssetTable assets, int argc, char** argv) {
  static bool scheme_registered = [] {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    return true;
  }();
  (void)scheme_registered;
  // A run of its own: a stop that ended an earlier run in this process
  // (the tests run several) does not end this one's work.
  clear_stop_request();
  Platform platform = services_->platform ? *services_->platform : system_platform();
  // Without a graphics processor OpenGL is a software rasteriser. Qt Quick's
  // own software renderer then draws the windows and the web engine
  // composites in software, both only what changed (OpenGL would draw and
  // send the whole screen-wide overlay at each frame, and hold far more
  // memory); OpenGL draws only what asks for it, a 3-D scene's WebGL, on the
  // engine's GPU thread in this process. Mesa's rasteriser draws there too,
  // not on threads of its own (one a core), so that a scene never takes
  // more than that thread. The engine's OpenGL needs the shared context.
  const bool software_rasteriser = platform.graphics_hardware && !platform.graphics_hardware();
  if (software_rasteriser) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("LP_NUM_THREADS", "0");
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Outlives the teardown and the Qt application below: a request that comes
  // while they end changes nothing, and a second one ends the process at once.
  std::shared_ptr<EndRequests> end_requests;
  // Outlives the Qt application too, whose teardown it bounds.
  auto quit_deadline = std::make_shared<QuitDeadline>();
  // Every site in a renderer process of its own: a 3-D scene's frame comes
  // from a host of its own, so scene code that never returns stalls only its
  // process, which the overlay then ends. The heap cap stops one that
  // allocates without end in its own process before it takes the machine;
  // the rest of its memory and its processor time are watched in the core
  // (scene_watch.cpp). WebRTC sends no UDP of its own: nothing of the
  // program uses it (peer_connections.cpp).
  QByteArray engine_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  engine_flags.append(
      " --site-per-process --js-flags=--max-old-space-size=512"
      " --force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  // WebGL on the software rasteriser, the blocklist that refuses it set
  // aside there alone; the pages still composite and draw in software. No
  // spare renderer waits for a page: a renderer no page owns is a scene's.
  if (software_rasteriser) engine_flags.append(" --enable-webgl-software-rendering --disable-gpu-compositing");
  engine_flags.append(" --disable-features=SpareRendererForSitePerProcess");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", engine_flags.trimmed());
  static int qt_argc;
  qt_argc = argc;
  QApplication qt(qt_argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName(QString::fromStdString(context.package_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.version_text));

  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  AppPaths paths = services_->paths ? *services_->paths : platform.app_paths(context.identifier);
  auto application = std::make_unique<QtApplication>(std::move(context), assets, std::move(platform), std::move(paths),
                                                     std::move(arguments), services_->commands);
  application->hold_to(quit_deadline);
  auto started = application->start(*services_, state_registrations_);
  if (!started) return std::unexpected(started.error());
  if (!*started) return 0;  // the running copy has the arguments
  // Watched only now: the web engine, started above, set the end signals back
  // to their default actions. A request ends the loop as an exit with 0 does,
  // so the teardown below runs as after the program's own quit.
  std::unique_ptr<QSocketNotifier> end_notifier;
  if (const auto& watch = application->platform().watch_end_requests) end_requests = watch();
  if (end_requests) {
    end_notifier = std::make_unique<QSocketNotifier>(end_requests->descriptor(), QSocketNotifier::Read);
    QObject::connect(end_notifier.get(), &QSocketNotifier::activated,
                     [requests = end_requests.get(), app = application.get()] {
                       if (requests->take()) app->exit(0);
                     });
  }
  if (services_->setup) {
    if (auto set_up = services_->setup(*application); !set_up) return std::unexpected(set_up.error());
  }
  int code = QApplication::exec();
  application->arm_quit_deadline(code);
  end_notifier.reset();
  request_stop();
  if (services_->before_teardown) services_->before_teardown(*application);
  (void)application->stop_work(code);
  application.reset();
  return code;
}

}  // namespace velko
