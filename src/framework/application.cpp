#include "framework/application.hpp"

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWindow>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "dispatch/dispatcher.hpp"
#include "framework/updater.hpp"
#include "framework/web_window.hpp"

namespace velko {

std::string_view bootstrap_script_source();
AssetTable framework_icons();

namespace {

std::string window_gone(std::string_view label) { return fmt::format("the window `{}` no longer exists", label); }

RgbaImage rgba_from(const QImage& source) {
  QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(image.width());
  out.height = static_cast<std::uint32_t>(image.height());
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4, image.constScanLine(y),
                std::size_t{out.width} * 4);
  return out;
}

std::expected<QIcon, std::string> icon_from(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return std::unexpected(std::string("the icon's pixels do not match its size"));
  QImage picture(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                 static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(picture.copy()));
}

class QtExecutor final : public UiExecutor {
 public:
  explicit QtExecutor(QObject* context) : context_(context) {}
  void post(Task task) override {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
  }
  bool on_ui_thread() const override { return QThread::currentThread() == context_->thread(); }

 private:
  QObject* context_;
};

}  // namespace

// ---------------------------------------------------------------------------

class QtApplication;

class QtWindow final : public Window {
 public:
  QtWindow(QtApplication& application, WebWindow* widget)
      : app_(application), label_(widget->label()), widget_(widget), cell_(widget->snapshot_cell()) {}

  std::string label() const override { return label_; }
  std::expected<PhysicalPoint, std::string> outer_position() const override {
    return read([](const WindowSnapshot& s) { return s.outer_position; });
  }
  std::expected<PhysicalPoint, std::string> inner_position() const override {
    return read([](const WindowSnapshot& s) { return s.inner_position; });
  }
  std::expected<PhysicalSize, std::string> outer_size() const override {
    return read([](const WindowSnapshot& s) { return s.outer_size; });
  }
  std::expected<PhysicalSize, std::string> inner_size() const override {
    return read([](const WindowSnapshot& s) { return s.inner_size; });
  }
  std::expected<double, std::string> scale_factor() const override {
    return read([](const WindowSnapshot& s) { return s.scale; });
  }
  std::expected<bool, std::string> is_visible() const override {
    return read([](const WindowSnapshot& s) { return s.visible; });
  }
  Status set_position(PhysicalPoint position) override {
    return request([position](WebWindow& w) -> Status {
      w.move(to_logical(position));
      return {};
    });
  }
  Status set_size(PhysicalSize size) override {
    return request([size](WebWindow& w) -> Status {
      double ratio = w.devicePixelRatioF();
      QSize logical(static_cast<int>(size.width / ratio), static_cast<int>(size.height / ratio));
      if (w.minimumSize() == w.maximumSize()) w.setFixedSize(logical);
      else w.resize(logical);
      return {};
    });
  }
  Status show() override {
    return request([](WebWindow& w) -> Status {
      w.show();
      return {};
    });
  }
  Status hide() override {
    return request([](WebWindow& w) -> Status {
      w.hide();
      return {};
    });
  }
  Status set_focus() override {
    return request([](WebWindow& w) -> Status {
      w.raise();
      w.activateWindow();
      return {};
    });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return request([ignore](WebWindow& w) -> Status {
      // On the native window, so the change does not hide and re-show it.
      w.winId();
      w.windowHandle()->setFlag(Qt::WindowTransparentForInput, ignore);
      return {};
    });
  }
  Status set_content_protected(bool protect) override {
    // X11 has no exclusion from screen capture; the wish is kept so it can
    // be read back and applied where the system offers it.
    return request([protect](WebWindow& w) -> Status {
      w.content_protected = protect;
      return {};
    });
  }
  std::optional<NativeWindowHandle> native_handle() const override;

  Status close() {
    return request([](WebWindow& w) -> Status {
      w.close();
      return {};
    });
  }
  Status start_dragging() {
    return request([](WebWindow& w) -> Status {
      w.winId();
      if (!w.windowHandle()->startSystemMove()) return std::unexpected(std::string("the window system cannot move this window"));
      return {};
    });
  }
  WebWindow* widget() const { return widget_.data(); }

 private:
  template <class F>
  auto read(F field) const -> std::expected<decltype(field(WindowSnapshot{})), std::string> {
    if (QThread::currentThread() == qApp->thread() && widget_) widget_->refresh_snapshot();
    WindowSnapshot snapshot = cell_->get();
    if (!snapshot.exists) return std::unexpected(window_gone(label_));
    return field(snapshot);
  }
  Status request(std::function<Status(WebWindow&)> operation);

  QtApplication& app_;
  std::string label_;
  QPointer<WebWindow> widget_;
  std::shared_ptr<SnapshotCell> cell_;
};

struct ApplicationBuilder::Services {
  std::vector<std::string> order;
  SecondInstanceHandler second_instance;
  ShortcutHandler shortcut_handler;
  SetupClosure setup;
  std::function<void(Application&)> before_teardown;
  const CommandTable* commands = nullptr;
  std::optional<AppPaths> paths;
  std::optional<Platform> platform;
};

class QtApplication final : public Application, public WindowLayer {
 public:
  QtApplication(AppContext context, AssetTable assets, Platform platform, AppPaths paths,
                std::vector<std::string> arguments, const CommandTable* commands)
      : context_(std::move(context)),
        assets_(assets),
        platform_(std::move(platform)),
        paths_(std::move(paths)),
        arguments_(std::move(arguments)),
        commands_(commands),
        ui_context_(std::make_unique<QObject>()),
        executor_(ui_context_.get()) {}

  ~QtApplication() override {
    // Pages go before the profile they use.
    std::vector<QPointer<WebWindow>> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, window] : windows_) open.emplace_back(window->widget());
    }
    for (auto& widget : open) delete widget.data();
    trays_.clear();
    delete profile_;
  }

  // AppHandle
  WindowLayer& windows() override { return *this; }
  const AppPaths& paths() const override { return paths_; }
  Platform& platform() override { return platform_; }
  GlobalShortcuts& shortcuts() override { return *shortcuts_; }
  ManagedStates& states() override { return states_; }
  UiExecutor& ui() override { return executor_; }
  BlockingPool& blocking_pool() override { return pool_; }

  Status emit(std::string_view event, std::optional<std::string> payload) override {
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
    return {};
  }

  Status emit_to(std::string_view label, std::string_view event, std::optional<std::string> payload) override {
    if (!executor_.on_ui_thread()) {
      executor_.post([this, target = std::string(label), name = std::string(event), payload = std::move(payload)]() {
        (void)emit_to(target, name, payload);
      });
      return {};
    }
    auto window = find(label);
    if (!window || !window->widget()) return std::unexpected(fmt::format("no window `{}`", label));
    std::string name(event);
    if (window->widget()->listens_to(name)) window->widget()->deliver(name, payload);
    return {};
  }

  void exit(int code) override {
    QMetaObject::invokeMethod(ui_context_.get(), [code]() { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  }

  // WindowLayer
  std::shared_ptr<Window> window(std::string_view label) override { return find(label); }

  std::vector<MonitorInfo> monitors() override {
    if (executor_.on_ui_thread()) refresh_monitors();
    std::lock_guard lock(mutex_);
    return monitors_;
  }

  std::optional<PhysicalPoint> cursor_position() override {
    if (executor_.on_ui_thread()) {
      refresh_cursor();
    } else {
      executor_.post([this]() { refresh_cursor(); });
    }
    std::lock_guard lock(mutex_);
    return cursor_;
  }

  // Application
  const AppContext& context() const { return context_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& options) override {
    if (!executor_.on_ui_thread()) return std::unexpected(std::string("windows are created on the UI thread"));
    if (find(options.label)) return std::unexpected(fmt::format("a window labelled `{}` already exists", options.label));
    auto* widget = new WebWindow(options, profile_, bootstrap_,
                                 [this](WebWindow& w, std::string id, std::string name, std::string arguments) {
                                   handle_call(w, std::move(id), std::move(name), std::move(arguments));
                                 });
    widget->on_destroyed = [this](WebWindow& w) {
      std::lock_guard lock(mutex_);
      windows_.erase(w.label());
    };
    widget->on_drag_event = [this](WebWindow& w, const std::string& event, const std::string& payload) {
      (void)emit_to(w.label(), event, payload);
    };
    auto handle = std::make_shared<QtWindow>(*this, widget);
    {
      std::lock_guard lock(mutex_);
      windows_.emplace(options.label, handle);
    }
    if (options.center) {
      QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
      if (screen == nullptr) screen = QGuiApplication::primaryScreen();
      if (screen != nullptr) {
        QRect area = screen->availableGeometry();
        widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
      }
    }
    if (options.visible) widget->show();
    widget->refresh_snapshot();
    return handle;
  }

  std::uint64_t listen(std::string event, CoreListener listener) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = ++next_listener_;
    core_listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
    return id;
  }
  void unlisten(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    core_listeners_.erase(id);
  }

  Status create_tray(TrayOptions options) {
    if (trays_.contains(options.id)) return std::unexpected(fmt::format("a tray icon `{}` already exists", options.id));
    auto icon = icon_from(options.icon);
    if (!icon) return std::unexpected(icon.error());
    auto entry = std::make_unique<TrayEntry>();
    entry->menu = std::make_unique<QMenu>();
    for (const TrayMenuItem& item : options.menu) {
      QAction* action = entry->menu->addAction(QString::fromStdString(item.text));
      action->setEnabled(item.enabled);
      action->setData(QString::fromStdString(item.id));
      QObject::connect(action, &QAction::triggered, action, [handler = options.on_menu_event, id = item.id]() {
        if (handler) handler(id);
      });
    }
    entry->icon = std::make_unique<QSystemTrayIcon>(*icon);
    entry->icon->setToolTip(QString::fromStdString(options.tooltip));
    entry->icon->setContextMenu(entry->menu.get());
    // Without a tray host this only records the wish; the icon appears when one starts.
    entry->icon->show();
    trays_.emplace(options.id, std::move(entry));
    return {};
  }

  Status set_tray_icon(std::string_view id, const RgbaImage& image) {
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return std::unexpected(fmt::format("no tray icon `{}`", id));
    auto icon = icon_from(image);
    if (!icon) return std::unexpected(icon.error());
    it->second->icon->setIcon(*icon);
    it->second->image = image;
    return {};
  }

  bool has_tray(std::string_view id) const { return trays_.contains(std::string(id)); }

  bool choose_tray_item(std::string_view tray_id, std::string_view item_id) {
    auto it = trays_.find(std::string(tray_id));
    if (it == trays_.end()) return false;
    for (QAction* action : it->second->menu->actions()) {
      if (action->data().toString().toStdString() != item_id) continue;
      QPointer<QAction> target = action;
      QMetaObject::invokeMethod(ui_context_.get(), [target]() { if (target) target->trigger(); }, Qt::QueuedConnection);
      return true;
    }
    return false;
  }

  std::optional<RgbaImage> default_window_icon() const {
    auto png = framework_icons().find("/128x128.png");
    if (!png) return std::nullopt;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(png->bytes.data()), static_cast<int>(png->bytes.size()), "PNG"))
      return std::nullopt;
    return rgba_from(image);
  }

  Status register_url_schemes() {
    for (const std::string& scheme : context_.deep_link_schemes) {
      auto done = platform_.registration->register_url_scheme(context_.package_name, scheme, executable_path());
      if (!done) return std::unexpected(done.error());
    }
    return {};
  }

  std::vector<std::string> current_links() const {
    std::lock_guard lock(mutex_);
    return links_;
  }

  void handle_link_arguments(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || !is_configured_link(arguments[1])) return;
    auto canonical = canonical_url_text(arguments[1]);
    if (!canonical) return;
    {
      std::lock_guard lock(mutex_);
      links_ = {*canonical};
    }
    Record list = Record::array();
    list.push_back(*canonical);
    (void)emit("deep-link://new-url", to_compact(list));
  }

  Status enable_autostart() { return platform_.registration->enable_autostart(context_.package_name, executable_path()); }
  Status disable_autostart() { return platform_.registration->disable_autostart(context_.package_name); }
  bool autostart_enabled() const { return platform_.registration->autostart_enabled(context_.package_name); }
  Updater& updater() { return *updater_; }

  void restart() {
    if (single_instance_) single_instance_->release();
    QStringList rest;
    for (std::size_t i = 1; i < arguments_.size(); ++i) rest << QString::fromStdString(arguments_[i]);
    QProcess::startDetached(QString::fromStdString(executable_path().string()), rest, QDir::currentPath());
    exit(0);
  }

  // Start-up, in the builder's order.
  std::expected<bool, std::string> start(ApplicationBuilder::Services& services,
                                         const std::vector<std::function<void(ManagedStates&)>>& states) {
    for (const std::string& service : services.order) {
      if (service == "single-instance") {
        auto handler = services.second_instance;
        // Later launches arrive on the service's thread; the handler runs on the UI thread.
        auto claimed = platform_.claim_single_instance(
            context_.identifier, arguments_, QDir::currentPath().toStdString(),
            [this, handler](std::vector<std::string> arguments, std::string folder) {
              executor_.post([this, handler, arguments = std::move(arguments), folder = std::move(folder)]() mutable {
                if (handler) handler(*this, std::move(arguments), std::move(folder));
              });
            });
        if (!claimed) return std::unexpected(claimed.error());
        if (!*claimed) return false;
        single_instance_ = std::move(*claimed);
      } else if (service == "deep-link") {
        for (std::size_t i = 1; i < arguments_.size(); ++i)
          if (is_configured_link(arguments_[i]))
            if (auto canonical = canonical_url_text(arguments_[i])) links_.push_back(*canonical);
      } else if (service == "global-shortcut") {
        auto handler = services.shortcut_handler;
        open_shortcuts([this, handler](const Shortcut& shortcut, bool pressed) {
          if (handler) handler(*this, shortcut, pressed);
        });
      } else if (service == "updater") {
        updater_ = std::make_unique<Updater>(context_.updater, context_.version, executable_path());
      }
    }
    if (!shortcuts_) open_shortcuts(nullptr);
    if (!updater_) updater_ = std::make_unique<Updater>(context_.updater, context_.version, executable_path());
    for (const auto& registration : states) registration(states_);

    QByteArray channel_script;
    QFile channel_file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channel_file.open(QIODevice::ReadOnly)) return std::unexpected(std::string("qwebchannel.js is missing"));
    channel_script = channel_file.readAll();
    bootstrap_ = QString::fromUtf8(bootstrap_script_source().data(), static_cast<qsizetype>(bootstrap_script_source().size()));
    bootstrap_.replace(QStringLiteral("@QWEBCHANNEL@"), QString::fromUtf8(channel_script));

    profile_ = new QWebEngineProfile(QString::fromStdString(context_.identifier));
    if (paths_.local_data_dir)
      profile_->setPersistentStoragePath(QString::fromStdString((*paths_.local_data_dir / "webview").string()));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile_->installUrlSchemeHandler(kAppScheme, new AssetSchemeHandler(assets_, profile_));

    if (auto icon = default_window_icon()) {
      if (auto qt_icon = icon_from(*icon)) QApplication::setWindowIcon(*qt_icon);
    }
    refresh_monitors();
    for (const WindowConfig& config : context_.windows) {
      if (!config.create) continue;
      auto created = create_window(config);
      if (!created) return std::unexpected(created.error());
    }
    return true;
  }

  void refresh_monitors() {
    std::vector<MonitorInfo> list;
    for (QScreen* screen : QGuiApplication::screens()) {
      QRect area = screen->geometry();
      double ratio = screen->devicePixelRatio();
      list.push_back(MonitorInfo{screen->name().toStdString(),
                                 {area.x(), area.y()},
                                 {static_cast<std::uint32_t>(area.width() * ratio), static_cast<std::uint32_t>(area.height() * ratio)},
                                 ratio});
    }
    std::lock_guard lock(mutex_);
    monitors_ = std::move(list);
  }

  void refresh_cursor() {
    PhysicalPoint point = to_physical(QCursor::pos());
    std::lock_guard lock(mutex_);
    cursor_ = point;
  }

  // The refused sub-frame and foreign-origin calls, for the test hooks.
  std::size_t refused_calls() {
    std::size_t total = 0;
    for (WebWindow* widget : live_windows()) total += widget->bridge()->refused_calls();
    return total;
  }

 private:
  friend class QtWindow;
  struct TrayEntry {
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
    RgbaImage image;
  };

  // The grab's events are read on the UI thread when its connection has some.
  void open_shortcuts(ShortcutGrab::Handler handler) {
    shortcuts_ = platform_.open_shortcut_grab();
    shortcuts_->set_handler(std::move(handler));
    if (int descriptor = shortcuts_->event_descriptor(); descriptor >= 0) {
      shortcut_events_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
      QObject::connect(shortcut_events_.get(), &QSocketNotifier::activated, [this]() { shortcuts_->dispatch_events(); });
    }
  }

  std::filesystem::path executable_path() const {
    if (paths_.executable) return *paths_.executable;
    return std::filesystem::path(QCoreApplication::applicationFilePath().toStdString());
  }

  bool is_configured_link(std::string_view argument) const {
    for (const std::string& scheme : context_.deep_link_schemes)
      if (argument.size() > scheme.size() && argument.starts_with(scheme) && argument[scheme.size()] == ':') return true;
    return false;
  }

  std::shared_ptr<QtWindow> find(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    return it->second;
  }

  std::vector<WebWindow*> live_windows() {
    std::vector<WebWindow*> list;
    std::lock_guard lock(mutex_);
    for (auto& [label, window] : windows_)
      if (window->widget()) list.push_back(window->widget());
    return list;
  }

  void handle_call(WebWindow& window, std::string id, std::string name, std::string arguments);
  void framework_call(WebWindow& window, std::string_view module, std::string_view command, const Record& arguments,
                      const Responder& responder);

  AppContext context_;
  AssetTable assets_;
  Platform platform_;
  AppPaths paths_;
  std::vector<std::string> arguments_;
  const CommandTable* commands_;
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
  std::vector<std::string> links_;

  BlockingPool pool_;  // last: its threads stop before the rest goes away
};

std::optional<NativeWindowHandle> QtWindow::native_handle() const {
  if (QThread::currentThread() != qApp->thread() || !widget_) return std::nullopt;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  return NativeWindowHandle{NativeWindowHandle::Kind::x11, static_cast<std::uint64_t>(widget_->winId())};
}

Status QtWindow::request(std::function<Status(WebWindow&)> operation) {
  if (QThread::currentThread() != qApp->thread()) {
    // Queued, never waited for: background threads do not look at the outcome.
    QPointer<WebWindow> target = widget_;
    app_.ui().post([target, operation = std::move(operation)]() {
      if (target) (void)operation(*target);
    });
    return {};
  }
  if (!widget_) return std::unexpected(window_gone(label_));
  Status done = operation(*widget_);
  if (widget_) widget_->refresh_snapshot();
  return done;
}

// ---------------------------------------------------------------------------
// The page bridge.

namespace {

Record point_record(PhysicalPoint point) {
  Record r = Record::object();
  r["x"] = point.x;
  r["y"] = point.y;
  return r;
}

Record size_record(PhysicalSize size) {
  Record r = Record::object();
  r["width"] = size.width;
  r["height"] = size.height;
  return r;
}

Record monitor_record(const MonitorInfo& monitor) {
  Record r = Record::object();
  r["name"] = monitor.name;
  r["position"] = point_record(monitor.position);
  r["size"] = size_record(monitor.size);
  r["scaleFactor"] = monitor.scale;
  return r;
}

std::optional<std::string> payload_of(const Record& arguments) {
  auto it = arguments.find("payload");
  if (it == arguments.end()) return std::nullopt;
  return to_compact(*it);
}

std::string text_argument(const Record& arguments, const char* key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) throw std::runtime_error(fmt::format("missing text argument `{}`", key));
  return it->get<std::string>();
}

template <class T>
void answer(const Responder& responder, const std::expected<T, std::string>& result) {
  if (!result) return responder.reject_text(result.error());
  if constexpr (std::is_same_v<T, void>) responder.resolve("null");
  else responder.resolve(to_compact(Record(*result)));
}

}  // namespace

void QtApplication::handle_call(WebWindow& window, std::string id, std::string name, std::string arguments) {
  QPointer<Bridge> bridge = window.bridge();
  QtExecutor* executor = &executor_;
  Responder responder([bridge, executor, id](bool resolved, std::string json) {
    auto deliver = [bridge, id, resolved, json = std::move(json)]() {
      if (bridge) Q_EMIT bridge->reply(QString::fromStdString(id), resolved, QString::fromStdString(json));
    };
    // Answers reach the page on the UI thread, whichever thread made them.
    if (executor->on_ui_thread()) deliver();
    else executor->post(std::move(deliver));
  });

  auto parsed = parse_record(arguments);
  if (!parsed) return responder.reject_text(parsed.error());
  Record args = parsed->is_object() ? *parsed : Record::object();

  if (std::size_t bar = name.find('|'); bar != std::string::npos) {
    std::string module = name.substr(0, bar);
    std::string command = name.substr(bar + 1);
    if (!context_.is_granted(window.label(), module, command))
      return responder.reject_text(fmt::format("{}.{} not allowed", module, command));
    try {
      framework_call(window, module, command, args, responder);
    } catch (const std::exception& fault) {
      responder.reject_text(fault.what());
    }
    return;
  }
  if (commands_ == nullptr ||
      !dispatch_command(*commands_, *this, CommandCall{name, std::move(args), false, window.label(), responder}))
    responder.reject_text(command_not_found_text(name));
}

void QtApplication::framework_call(WebWindow& window, std::string_view module, std::string_view command,
                                   const Record& arguments, const Responder& responder) {
  auto self = find(window.label());
  auto not_implemented = [&]() { responder.reject_text(fmt::format("{}.{} is not implemented", module, command)); };

  if (module == "event") {
    if (command == "emit") return answer(responder, emit(text_argument(arguments, "event"), payload_of(arguments)));
    if (command == "emit_to")
      return answer(responder, emit_to(text_argument(arguments, "target"), text_argument(arguments, "event"),
                                       payload_of(arguments)));
    if (command == "listen") {
      std::string event = text_argument(arguments, "event");
      window.add_listener(event);
      std::lock_guard lock(mutex_);
      std::uint64_t id = ++next_listener_;
      page_listeners_.emplace(id, std::make_pair(window.label(), event));
      return responder.resolve(std::to_string(id));
    }
    if (command == "unlisten") {
      auto it = arguments.find("eventId");
      if (it != arguments.end() && it->is_number_unsigned()) {
        std::lock_guard lock(mutex_);
        auto entry = page_listeners_.find(it->get<std::uint64_t>());
        if (entry != page_listeners_.end() && entry->second.first == window.label()) {
          window.remove_listener(entry->second.second);
          page_listeners_.erase(entry);
        }
      }
      return responder.resolve("null");
    }
    return not_implemented();
  }

  if (module == "window") {
    if (!self) return responder.reject_text(window_gone(window.label()));
    if (command == "show") return answer(responder, self->show());
    if (command == "hide") return answer(responder, self->hide());
    if (command == "close") return answer(responder, self->close());
    if (command == "set_focus") return answer(responder, self->set_focus());
    if (command == "start_dragging") return answer(responder, self->start_dragging());
    if (command == "is_visible") return answer(responder, self->is_visible());
    if (command == "scale_factor") return answer(responder, self->scale_factor());
    if (command == "title") return responder.resolve(to_compact(Record(window.windowTitle().toStdString())));
    if (command == "set_position") {
      auto x = arguments.find("x");
      auto y = arguments.find("y");
      if (x == arguments.end() || y == arguments.end() || !x->is_number() || !y->is_number())
        return responder.reject_text("set_position needs numbers `x` and `y`");
      return answer(responder, self->set_position({static_cast<std::int32_t>(x->get<double>()),
                                                   static_cast<std::int32_t>(y->get<double>())}));
    }
    auto point = [&](std::expected<PhysicalPoint, std::string> value) {
      if (!value) return responder.reject_text(value.error());
      responder.resolve(to_compact(point_record(*value)));
    };
    auto size = [&](std::expected<PhysicalSize, std::string> value) {
      if (!value) return responder.reject_text(value.error());
      responder.resolve(to_compact(size_record(*value)));
    };
    if (command == "inner_position") return point(self->inner_position());
    if (command == "outer_position") return point(self->outer_position());
    if (command == "inner_size") return size(self->inner_size());
    if (command == "outer_size") return size(self->outer_size());
    if (command == "cursor_position") {
      auto cursor = cursor_position();
      if (!cursor) return responder.reject_text("the cursor position is unknown");
      return point(*cursor);
    }
    if (command == "available_monitors") {
      Record list = Record::array();
      for (const MonitorInfo& monitor : monitors()) list.push_back(monitor_record(monitor));
      return responder.resolve(to_compact(list));
    }
    return not_implemented();
  }

  if (module == "app") {
    if (command == "version") return responder.resolve(to_compact(Record(context_.version_text)));
    if (command == "name") return responder.resolve(to_compact(Record(context_.product_name)));
    if (command == "identifier") return responder.resolve(to_compact(Record(context_.identifier)));
    if (command == "framework_version") return responder.resolve(to_compact(Record(std::string(qVersion()))));
    return not_implemented();
  }

  if (module == "autostart") {
    if (command == "enable") return answer(responder, enable_autostart());
    if (command == "disable") return answer(responder, disable_autostart());
    if (command == "is_enabled") return responder.resolve(autostart_enabled() ? "true" : "false");
    return not_implemented();
  }

  if (module == "process") {
    if (command == "exit") {
      auto code = arguments.find("code");
      exit(code != arguments.end() && code->is_number_integer() ? code->get<int>() : 0);
      return responder.resolve("null");
    }
    if (command == "restart") {
      responder.resolve("null");
      return restart();
    }
    return not_implemented();
  }

  if (module == "updater") {
    std::string label = window.label();
    auto progress = [this, label](std::uint64_t received, std::optional<std::uint64_t> total) {
      Record payload = Record::object();
      payload["received"] = received;
      payload["total"] = total ? Record(*total) : Record();
      (void)emit_to(label, "updater://download-progress", to_compact(payload));
    };
    if (command == "check") {
      return updater_->check([responder](std::expected<std::optional<UpdateOffer>, std::string> result) {
        if (!result) return responder.reject_text(result.error());
        responder.resolve(*result ? to_compact(to_json_record(**result)) : "null");
      });
    }
    if (command == "download" || command == "download_and_install") {
      bool then_install = command == "download_and_install";
      return updater_->download(progress, [this, responder, then_install](std::expected<void, std::string> done) {
        if (!done) return responder.reject_text(done.error());
        if (then_install) return answer(responder, updater_->install());
        responder.resolve("null");
      });
    }
    if (command == "install") return answer(responder, updater_->install());
    return not_implemented();
  }
  not_implemented();
}

// ---------------------------------------------------------------------------

Application::~Application() = default;

#define VELKO_SELF static_cast<QtApplication*>(this)
const AppContext& Application::context() const { return static_cast<const QtApplication*>(this)->context(); }
const std::vector<std::string>& Application::arguments() const {
  return static_cast<const QtApplication*>(this)->arguments();
}
std::expected<std::shared_ptr<Window>, std::string> Application::create_window(const WindowConfig& options) {
  return VELKO_SELF->create_window(options);
}
std::uint64_t Application::listen(std::string event, CoreListener listener) {
  return VELKO_SELF->listen(std::move(event), std::move(listener));
}
void Application::unlisten(std::uint64_t id) { VELKO_SELF->unlisten(id); }
Status Application::create_tray(TrayOptions options) { return VELKO_SELF->create_tray(std::move(options)); }
Status Application::set_tray_icon(std::string_view id, const RgbaImage& icon) { return VELKO_SELF->set_tray_icon(id, icon); }
bool Application::has_tray(std::string_view id) const { return static_cast<const QtApplication*>(this)->has_tray(id); }
std::optional<RgbaImage> Application::default_window_icon() const {
  return static_cast<const QtApplication*>(this)->default_window_icon();
}
Status Application::register_url_schemes() { return VELKO_SELF->register_url_schemes(); }
std::vector<std::string> Application::current_links() const {
  return static_cast<const QtApplication*>(this)->current_links();
}
void Application::handle_link_arguments(const std::vector<std::string>& arguments) {
  VELKO_SELF->handle_link_arguments(arguments);
}
Status Application::enable_autostart() { return VELKO_SELF->enable_autostart(); }
Status Application::disable_autostart() { return VELKO_SELF->disable_autostart(); }
bool Application::autostart_enabled() const { return static_cast<const QtApplication*>(this)->autostart_enabled(); }
Updater& Application::updater() { return VELKO_SELF->updater(); }
void Application::restart() { VELKO_SELF->restart(); }
#undef VELKO_SELF

std::size_t refused_bridge_calls(Application& application) {
  return static_cast<QtApplication&>(application).refused_calls();
}

bool choose_tray_menu_item(Application& application, std::string_view tray_id, std::string_view item_id) {
  return static_cast<QtApplication&>(application).choose_tray_item(tray_id, item_id);
}

std::optional<std::string> canonical_url_text(std::string_view url) {
  QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
  return parsed.toString(QUrl::FullyEncoded).toStdString();
}

ApplicationBuilder::ApplicationBuilder() : services_(std::make_unique<Services>()) {}
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::single_instance(SecondInstanceHandler handler) {
  services_->second_instance = std::move(handler);
  services_->order.push_back("single-instance");
  return *this;
}
ApplicationBuilder& ApplicationBuilder::deep_links() {
  services_->order.push_back("deep-link");
  return *this;
}
ApplicationBuilder& ApplicationBuilder::global_shortcuts(ShortcutHandler handler) {
  services_->shortcut_handler = std::move(handler);
  services_->order.push_back("global-shortcut");
  return *this;
}
ApplicationBuilder& ApplicationBuilder::updater() {
  services_->order.push_back("updater");
  return *this;
}
ApplicationBuilder& ApplicationBuilder::process() {
  services_->order.push_back("process");
  return *this;
}
ApplicationBuilder& ApplicationBuilder::autostart() {
  services_->order.push_back("autostart");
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
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int qt_argc;
  qt_argc = argc;
  QApplication qt(qt_argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName(QString::fromStdString(context.package_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.version_text));

  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  Platform platform = services_->platform ? *services_->platform : system_platform();
  AppPaths paths = services_->paths ? *services_->paths : platform.app_paths(context.identifier);
  auto application = std::make_unique<QtApplication>(std::move(context), assets, std::move(platform), std::move(paths),
                                                     std::move(arguments), services_->commands);
  auto started = application->start(*services_, state_registrations_);
  if (!started) return std::unexpected(started.error());
  if (!*started) return 0;  // the running copy has the arguments
  if (services_->setup) {
    if (auto set_up = services_->setup(*application); !set_up) return std::unexpected(set_up.error());
  }
  int code = QApplication::exec();
  if (services_->before_teardown) services_->before_teardown(*application);
  application.reset();
  return code;
}

}  // namespace velko
