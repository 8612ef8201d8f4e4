// The web-view windows: the handle the core holds, creating windows, and the
// monitors and cursor as the UI thread last saw them.

#include <fmt/format.h>
#include <malloc.h>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "framework/qt_application.hpp"

namespace velko {

std::string window_gone(std::string_view label) { return fmt::format("the window `{}` no longer exists", label); }

// The handle shares the widget's own snapshot cell, so reads made on other threads need not touch
// the widget.
QtWindow::QtWindow(QtApplication& application, WebWindow* widget)
    : app_(application), label_(widget->label()), widget_(widget), cell_(widget->snapshot_cell()) {}

// A window that waits: there is no widget yet, only the configuration that build() will use and a
// made-up snapshot for the getters to answer from.
QtWindow::QtWindow(QtApplication& application, WindowConfig waiting)
    : app_(application), label_(waiting.label), keeping_(true) {
  // What the hidden widget would say before it is ever shown.
  QScreen* primary = QGuiApplication::primaryScreen();
  // Without a screen the sizes count as unscaled.
  double ratio = primary ? primary->devicePixelRatio() : 1.0;
  WindowSnapshot snapshot;
  snapshot.scale = ratio;
  snapshot.outer_position = snapshot.inner_position = to_physical(QPoint(0, 0));
  // A waiting width of 760 at ratio 1.5 is reported as 1140 physical pixels.
  snapshot.outer_size = snapshot.inner_size = {static_cast<std::uint32_t>(std::round(waiting.width * ratio)),
                                               static_cast<std::uint32_t>(std::round(waiting.height * ratio))};
  auto cell = std::make_shared<SnapshotCell>();
  cell->set(snapshot);
  cell_.store(std::move(cell));
  // Moved only after the label, width and height have been read from it.
  waiting_ = std::move(waiting);
  // Stored last with release order, so the snapshot cell and the configuration are in place before
  // the flag changes.
  built_.store(false, std::memory_order_release);
}

// Turns a waiting window into a real one. It runs on the UI thread and needs waiting_ to hold a
// value, which request() checks before the call.
void QtWindow::build() {
  WebWindow* widget = app_.build_widget(*waiting_);
  // set_content_protected() may have changed the wish while the window waited, so it is carried
  // over to the new widget.
  widget->content_protected = waiting_->content_protected;
  widget_ = widget;
  cell_.store(widget->snapshot_cell());
  // Dropped only now, because build_widget and the line for content_protected read the
  // configuration through waiting_.
  waiting_.reset();
  built_.store(true, std::memory_order_release);
}

// Holds one entry for an event, the newest. Removing before appending also moves the event to the
// end: keeping a=1, b=2, a=3 leaves b=2, a=3.
void QtWindow::keep(const std::string& event, const std::optional<std::string>& payload) {
  std::erase_if(kept_, [&](const auto& entry) { return entry.first == event; });
  kept_.emplace_back(event, payload);
}

// Hands over the kept payloads of one event and forgets them, so asking twice gives an empty list.
// A list rather than an optional tells "no such event" from "an event without payload".
std::vector<std::optional<std::string>> QtWindow::take_kept(const std::string& event) {
  std::vector<std::optional<std::string>> taken;
  std::erase_if(kept_, [&](auto& entry) {
    if (entry.first != event) return false;
    taken.push_back(std::move(entry.second));
    return true;
  });
  return taken;
}

// On the UI thread the operation runs at once and its result comes back. From another thread it is
// queued and success is returned before it has run, so a later failure goes unseen.
Status QtWindow::on_ui_thread(std::function<Status(QtWindow&)> operation) {
  if (QThread::currentThread() == qApp->thread()) return operation(*this);
  // The window may be gone by the time this runs, so it is looked up again by label. `self` is
  // only compared, never followed; a different handle now standing under the same label is left
  // alone.
  app_.ui().post([&app = app_, label = label_, self = this, operation = std::move(operation)]() {
    if (auto window = app.find(label); window.get() == self) (void)operation(*window);
  });
  return {};
}

// The getters below all pass through here. On the UI thread the widget is asked to refresh first;
// other threads get the last snapshot stored, which can lag a little. Once the snapshot says the
// window does not exist, the answer is an error.
template <class F>
auto QtWindow::read(F field) const -> std::expected<decltype(field(WindowSnapshot{})), std::string> {
  if (QThread::currentThread() == qApp->thread() && widget_) widget_->refresh_snapshot();
  WindowSnapshot snapshot = cell_.load()->get();
  if (!snapshot.exists) return std::unexpected(window_gone(label_));
  return field(snapshot);
}

std::expected<PhysicalPoint, std::string> QtWindow::outer_position() const {
  return read([](const WindowSnapshot& s) { return s.outer_position; });
}
std::expected<PhysicalPoint, std::string> QtWindow::inner_position() const {
  return read([](const WindowSnapshot& s) { return s.inner_position; });
}
std::expected<PhysicalSize, std::string> QtWindow::outer_size() const {
  return read([](const WindowSnapshot& s) { return s.outer_size; });
}
std::expected<PhysicalSize, std::string> QtWindow::inner_size() const {
  return read([](const WindowSnapshot& s) { return s.inner_size; });
}
std::expected<double, std::string> QtWindow::scale_factor() const {
  return read([](const WindowSnapshot& s) { return s.scale; });
}
std::expected<bool, std::string> QtWindow::is_visible() const {
  return read([](const WindowSnapshot& s) { return s.visible; });
}

// Qt moves widgets in logical units, so the physical point is converted with the widget at hand.
Status QtWindow::set_position(PhysicalPoint position) {
  return apply([position](WebWindow& w) { w.move(to_logical(position)); });
}
Status QtWindow::set_size(PhysicalSize size) {
  return apply([size](WebWindow& w) {
    double ratio = w.devicePixelRatioF();
    // The cast cuts the fraction off: 1141 physical pixels at ratio 1.5 become 760 logical ones,
    // not 761.
    QSize logical(static_cast<int>(size.width / ratio), static_cast<int>(size.height / ratio));
    // Equal limits mark a window of fixed size. A plain resize would be held to those limits, so
    // the limits themselves have to move.
    if (w.minimumSize() == w.maximumSize())
      w.setFixedSize(logical);
    else
      w.resize(logical);
  });
}
Status QtWindow::show() {
  return apply([](WebWindow& w) { w.show(); });
}
Status QtWindow::hide() {
  return apply([](WebWindow& w) { w.hide(); });
}
Status QtWindow::set_focus() {
  return apply([](WebWindow& w) {
    // Raising only changes the stacking order; activation is what asks for the keyboard focus.
    w.raise();
    w.activateWindow();
  });
}
Status QtWindow::set_ignore_cursor_events(bool ignore) {
  return apply([ignore](WebWindow& w) {
    // On the native window, so the change does not hide and re-show it.
    w.winId();
    // The winId() call makes Qt create the native window; before that windowHandle() can be null.
    w.windowHandle()->setFlag(Qt::WindowTransparentForInput, ignore);
  });
}
Status QtWindow::set_content_protected(bool protect) {
  // A wish alone does not need the page.
  if (waiting())
    return on_ui_thread([protect](QtWindow& window) -> Status {
      // Another queued operation may have built the widget since the check outside. The wish then
      // goes the ordinary way, to the widget.
      if (!window.waiting_) return window.set_content_protected(protect);
      window.waiting_->content_protected = protect;
      return {};
    });
  // X11 has no exclusion from screen capture; the wish is kept so it can
  // be read back and applied where the system offers it.
  return apply([protect](WebWindow& w) { w.content_protected = protect; });
}
Status QtWindow::close() {
  return apply([](WebWindow& w) { w.close(); });
}
// Uses request() rather than apply() because the move itself can be refused. The caller learns of
// a refusal only on the UI thread.
Status QtWindow::start_dragging() {
  return request([](WebWindow& w) -> Status {
    w.winId();
    if (!w.windowHandle()->startSystemMove())
      return std::unexpected(std::string("the window system cannot move this window"));
    return {};
  });
}

// Gives a handle only on the UI thread, with a widget, and on the xcb platform, since only there
// is winId() an X11 window id.
std::optional<NativeWindowHandle> QtWindow::native_handle() const {
  if (QThread::currentThread() != qApp->thread() || !widget_) return std::nullopt;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  return NativeWindowHandle{NativeWindowHandle::Kind::x11, static_cast<std::uint64_t>(widget_->winId())};
}

// Wraps an operation that cannot fail, so what errors there are come from request() itself.
Status QtWindow::apply(std::function<void(WebWindow&)> operation) {
  return request([operation = std::move(operation)](WebWindow& w) -> Status {
    operation(w);
    return {};
  });
}

// The way to the widget for every change. A waiting window is built first, a call from another
// thread is queued, and on the UI thread the operation runs directly and its result is returned.
Status QtWindow::request(std::function<Status(WebWindow&)> operation) {
  if (waiting())
    return on_ui_thread([operation = std::move(operation)](QtWindow& window) -> Status {
      // Two operations queued while the window waited both arrive here; the first builds the
      // widget and the second finds waiting_ empty. The repeated request() then takes the direct
      // path.
      if (window.waiting_) window.build();
      return window.request(operation);
    });
  if (QThread::currentThread() != qApp->thread()) {
    // Queued, never waited for: background threads do not look at the outcome.
    QPointer<WebWindow> target = widget_;
    // The QPointer turns null when the widget is destroyed. It is tested on the UI thread, right
    // before use, so an operation arriving too late does nothing.
    app_.ui().post([target, operation = std::move(operation)]() {
      if (target) (void)operation(*target);
    });
    return {};
  }
  if (!widget_) return std::unexpected(window_gone(label_));
  Status done = operation(*widget_);
  // Tested again because the operation may have ended the widget. The refresh lets other threads
  // see the change at once.
  if (widget_) widget_->refresh_snapshot();
  return done;
}

// ---------------------------------------------------------------------------

std::vector<MonitorInfo> QtApplication::monitors() {
  // Must come before the lock, since refresh_monitors() takes mutex_ itself. Other threads get the
  // list as last stored.
  if (executor_.on_ui_thread()) refresh_monitors();
  std::lock_guard lock(mutex_);
  return monitors_;
}

// Off the UI thread the position comes from a pointer connection of its own where there is one.
// Failing that, a refresh is queued and the last known position returned, which may be empty or
// old.
std::optional<PhysicalPoint> QtApplication::cursor_position() {
  if (executor_.on_ui_thread()) {
    refresh_cursor();
  } else {
    // Opened on first need and once only, even when several threads ask together.
    std::call_once(pointer_opened_, [this] {
      if (platform_.open_keyboard) pointer_ = platform_.open_keyboard();
    });
    if (auto own = pointer_ ? pointer_->pointer() : std::nullopt) {
      std::lock_guard lock(mutex_);
      cursor_ = own->position;
      return cursor_;
    }
    // Not waited for: this refresh serves a later call, not the present one.
    executor_.post([this]() { refresh_cursor(); });
  }
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::expected<std::shared_ptr<Window>, std::string> QtApplication::create_window(const WindowConfig& options) {
  if (!executor_.on_ui_thread()) return std::unexpected(std::string("windows are created on the UI thread"));
  // The mutex is free again between this look and the emplace below. No other call can take the
  // label meanwhile, because creation is bound to the UI thread.
  if (find(options.label)) return std::unexpected(fmt::format("a window labelled `{}` already exists", options.label));
  // A hidden window's page costs a renderer process and start-up time.
  auto handle = options.page_when_needed && !options.visible ? std::make_shared<QtWindow>(*this, options)
                                                             : std::make_shared<QtWindow>(*this, build_widget(options));
  // Locked only after the widget is built, as the widget's callbacks take the same mutex.
  std::lock_guard lock(mutex_);
  windows_.emplace(options.label, handle);
  return handle;
}

// Makes and wires a widget, both for create_window() and for a waiting window's build(). Position
// and dark frame are settled before the window is shown, so it does not jump or change its frame
// in view.
WebWindow* QtApplication::build_widget(const WindowConfig& options) {
  auto* widget = new WebWindow(options, profile_, bootstrap_,
                               [this](WebWindow& w, std::string id, std::string name, std::string arguments) {
                                 handle_call(w, std::move(id), std::move(name), std::move(arguments));
                               });
  widget->on_destroyed = [this](WebWindow& w) {
    {
      std::lock_guard lock(mutex_);
      // Frees the label for a new window. Operations still queued by on_ui_thread() then find
      // nothing and are dropped.
      windows_.erase(w.label());
    }
    schedule_memory_trim();
  };
  widget->on_new_document = [this](WebWindow& w) {
    {
      std::lock_guard lock(mutex_);
      // The listeners belonged to the page that was just replaced; events must not go to them any
      // more.
      std::erase_if(page_listeners_, [&](const auto& entry) { return entry.second.first == w.label(); });
    }
    // Kept events are for the first document only.
    if (auto handle = find(w.label()); handle && w.document() > 1) handle->stop_keeping();
  };
  widget->on_drag_event = [this](WebWindow& w, const std::string& event, const std::string& payload) {
    (void)emit_to(w.label(), event, payload);
  };
  QObject::connect(widget->view(), &QWebEngineView::loadFinished, ui_context_.get(),
                   [this](bool) { schedule_memory_trim(); });
  if (options.center) {
    // The screen under the cursor is preferred, then the primary one; with neither, the window
    // stays where it is.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      QRect area = screen->availableGeometry();
      // On a free area of 1920 by 1080 at the origin, QRect's centre is (959, 539), so a 760 by
      // 560 window goes to (579, 259).
      widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
    }
  }
  // GNOME-family window managers draw a dark frame for a window that asks
  // before it is mapped; the page draws its own content.
  if (options.dark_theme && platform_.window_frames && QGuiApplication::platformName() == QLatin1String("xcb")) {
    (void)platform_.window_frames->prefer_dark_frame(static_cast<std::uint64_t>(widget->winId()));
  }
  if (options.visible) widget->show();
  // Comes last so the first snapshot already has the final position and visibility.
  widget->refresh_snapshot();
  return widget;
}

void QtApplication::schedule_memory_trim() {
#ifdef __GLIBC__
  // Loading a page and tearing one down leave much of the heap free but
  // held by the allocator; once the work has settled it goes back.
  if (memory_trim_ == nullptr) {
    memory_trim_ = new QTimer(ui_context_.get());
    memory_trim_->setSingleShot(true);
    memory_trim_->setInterval(3000);
    QObject::connect(memory_trim_, &QTimer::timeout, [] { malloc_trim(0); });
  }
  // Starting a running timer restarts it, so a burst of work is trimmed once: calls at 0 and 2
  // seconds give one trim at 5 seconds.
  memory_trim_->start();
#endif
}

// The shared pointer is copied under the lock, so the handle stays valid for the caller even if
// the window is removed right after.
std::shared_ptr<QtWindow> QtApplication::find(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<QtWindow>> QtApplication::keeping_windows() {
  std::vector<std::shared_ptr<QtWindow>> list;
  std::lock_guard lock(mutex_);
  for (auto& [label, window] : windows_)
    if (window->keeping()) list.push_back(window);
  return list;
}

// Windows still waiting for their widget are left out. The pointers are not owned and last only as
// long as the widgets do.
std::vector<WebWindow*> QtApplication::live_windows() {
  std::vector<WebWindow*> list;
  std::lock_guard lock(mutex_);
  for (auto& [label, window] : windows_)
    if (window->widget()) list.push_back(window->widget());
  return list;
}

void QtApplication::refresh_monitors() {
  std::vector<MonitorInfo> list;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect area = screen->geometry();
    double ratio = screen->devicePixelRatio();
    // Only the size is scaled: 1280 by 720 at ratio 1.5 is stored as 1920 by 1080, while the
    // position goes in as Qt gives it.
    list.push_back(MonitorInfo{
        screen->name().toStdString(),
        {area.x(), area.y()},
        {static_cast<std::uint32_t>(area.width() * ratio), static_cast<std::uint32_t>(area.height() * ratio)},
        ratio});
  }
  // The screens are read before locking, so other threads wait only for the swap.
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
}

void QtApplication::refresh_cursor() {
  PhysicalPoint point = to_physical(QCursor::pos());
  std::lock_guard lock(mutex_);
  cursor_ = point;
}

}  // namespace velko
