/*
 * Shows the program's pages in Qt WebEngine windows and answers their requests from the asset
 * table, adding a content policy to each HTML document. Each window makes a random token, writes
 * it into the script injected in its top-level document, and its bridge passes on only calls that
 * bring the token back. A new document has to attach first, which clears the listeners of the one
 * before. Geometry changes and destruction are copied into a shared snapshot cell, so other
 * threads can read a window's state without touching the widget.
 */
#include "framework/web_window.hpp"

#include <QBuffer>
#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "common/json.hpp"
#include "framework/content_policy.hpp"

namespace velko {

namespace {

std::int32_t clamp_i32(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::round(value);
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t to_u32(double value) {
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::round(value), 4294967295.0));
}

// The page goes only where the program's own pages are: a frame of it may
// hold the scene's host or a document written in place (a 3-D scene's
// sandbox) and nothing else, so that no script can carry data out in an
// address it navigates to.
class GuardedPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
    // The scene's host is refused as a top-level page; it may only fill a frame.
    if (is_main_frame) return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
    if (url.scheme() == QLatin1String(kAppScheme))
      return url.host() == QLatin1String(kSceneHost) && url.path() == QLatin1String(kSceneDocument);
    return url.scheme() == QLatin1String("about") &&
           (url.path() == QLatin1String("srcdoc") || url.path() == QLatin1String("blank"));
  }
};

QScreen* screen_with_logical(QPoint point) {
  if (QScreen* screen = QGuiApplication::screenAt(point)) return screen;
  return QGuiApplication::primaryScreen();
}

}  // namespace

// Scales the distance from the screen's origin, not the origin itself. With a screen at (1920, 0)
// and ratio 1.5, logical (2020, 100) becomes 1920 + 100 * 1.5 = 2070 and 150. A point on no screen
// uses the primary one, and without any screen it comes back unscaled.
PhysicalPoint to_physical(QPoint logical) {
  QScreen* screen = screen_with_logical(logical);
  if (screen == nullptr) return {logical.x(), logical.y()};
  QPoint origin = screen->geometry().topLeft();
  double ratio = screen->devicePixelRatio();
  return {clamp_i32(origin.x() + (logical.x() - origin.x()) * ratio),
          clamp_i32(origin.y() + (logical.y() - origin.y()) * ratio)};
}

// Looks for the first screen whose scaled area holds the point, right and bottom edges excluded. A
// 1280-wide screen at x 1920 with ratio 1.5 covers 1920 to 3840, so physical 2070 becomes 1920 +
// 150 / 1.5 = 2020. A point outside all areas is divided by the primary screen's ratio, measured
// from (0, 0).
QPoint to_logical(PhysicalPoint physical) {
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect area = screen->geometry();
    double ratio = screen->devicePixelRatio();
    double width = area.width() * ratio;
    double height = area.height() * ratio;
    if (physical.x >= area.x() && physical.y >= area.y() && physical.x < area.x() + width &&
        physical.y < area.y() + height)
      return {clamp_i32(area.x() + (physical.x - area.x()) / ratio),
              clamp_i32(area.y() + (physical.y - area.y()) / ratio)};
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  double ratio = primary ? primary->devicePixelRatio() : 1.0;
  return {clamp_i32(physical.x / ratio), clamp_i32(physical.y / ratio)};
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  QUrl url = job->requestUrl();
  std::string path = url.path(QUrl::FullyDecoded).toStdString();
  // The scene host serves its one document and the bundle's files, nothing
  // of the other pages.
  bool scene = url.host() == QLatin1String(kSceneHost);
  if (scene && path != kSceneDocument && !path.starts_with("/assets/"))
    return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  if (!scene && url.host() != kAppHost) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  // Runs before the lookup, so the callback is told of the request even if the table lacks the
  // document.
  if (scene && path == kSceneDocument && scene_starting_) scene_starting_();
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = assets_.find(path);
  if (!asset) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  if (asset->content_type == "text/html") {
    // A fresh nonce for each document: only the scripts it writes itself
    // into a scene's frame carry it. The scene's host reaches no service and
    // frames nothing but what it writes.
    quint32 words[4];
    // Four 32-bit words from the system's generator make a nonce of 32 hex digits.
    QRandomGenerator::system()->fillRange(words);
    std::string nonce = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
    const PagePolicyRules& rules = page_policy_rules();
    // The scene's policy gets an empty set of sources, while an app page's sources are worked out
    // from its path and include the scene's origin, so that it can frame it.
    std::string policy =
        scene
            ? page_content_policy(rules, {}, nonce)
            : page_content_policy(
                  rules, page_sources(rules, addresses_, path, {std::string(kAppScheme) + "://" + kSceneHost}), nonce);
    asset->bytes = with_content_policy(asset->bytes, policy);
  }
  // The engine reads the buffer after this method has returned, so the job owns it and it lives as
  // long as the request.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(asset->bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset->content_type), buffer);
}

Bridge::Bridge(WebWindow* window, QString token, CallHandler handler)
    : QObject(window), window_(window), token_(std::move(token)), handler_(std::move(handler)) {}

bool Bridge::accepts(const QString& token) {
  // The channel's transport can be reached from sub-frames too; only the
  // top-level document of the app origin holds the token. Sub-frames run
  // model-written scene code and must not reach the core.
  QUrl page = window_->view()->page()->url();
  // The address read here is the top-level page's even when a sub-frame calls, so it is the token
  // that tells frames apart. The address check covers a window whose page is not the app's own.
  if (token != token_ || page.scheme() != kAppScheme || page.host() != kAppHost) {
    ++refused_;
    return false;
  }
  return true;
}

// A refused call is counted and dropped: the handler does not run and no reply is sent from here.
void Bridge::invoke(const QString& token, const QString& id, const QString& name, const QString& arguments) {
  if (accepts(token)) handler_(*window_, id.toStdString(), name.toStdString(), arguments.toStdString());
}

bool Bridge::attach(const QString& token) {
  if (!accepts(token)) return false;
  window_->begin_document();
  return true;
}

WebWindow::WebWindow(const WindowConfig& config, QWebEngineProfile* profile, const QString& bootstrap_script,
                     Bridge::CallHandler handler)
    : label_(config.label),
      drag_drop_enabled_(config.drag_drop_enabled),
      profile_(profile),
      transparent_(config.transparent) {
  // Closing deletes the object, so a pointer to the window must not be used after that;
  // on_destroyed is the notice.
  setAttribute(Qt::WA_DeleteOnClose);
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (config.skip_taskbar) flags |= Qt::Tool;
  if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
  setWindowFlags(flags);
  if (!config.focus) setAttribute(Qt::WA_ShowWithoutActivating);
  if (config.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  setWindowTitle(QString::fromStdString(config.title));

  view_ = new QWebEngineView(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
  bridge_ = new Bridge(this, token, std::move(handler));
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("bridge"), bridge_);

  bootstrap_.setName(QStringLiteral("velko-bridge"));
  // Runs before the page's own scripts, and in their world, so they find the bridge ready to use.
  // Leaving sub-frames out keeps the token from them.
  bootstrap_.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap_.setWorldId(QWebEngineScript::MainWorld);
  bootstrap_.setRunsOnSubFrames(false);
  QString source = bootstrap_script;
  // The token is filled in before the label, so a label containing the token's placeholder would
  // stay as written.
  source.replace(QStringLiteral("@TOKEN@"), token);
  source.replace(QStringLiteral("@LABEL@"), QString::fromStdString(label_));
  bootstrap_.setSourceCode(source);
  // Has to come after the channel and the script's source are set, because the page takes its own
  // copy of the script.
  QWebEnginePage* page = make_page();

  resize(static_cast<int>(config.width), static_cast<int>(config.height));
  // A side without a minimum counts as 0, which sets no limit. This comes before the size is fixed
  // because a minimum can enlarge the window: 300 wide with a minimum of 400 is fixed at 400.
  if (config.min_width || config.min_height)
    setMinimumSize(static_cast<int>(config.min_width.value_or(0)), static_cast<int>(config.min_height.value_or(0)));
  if (!config.resizable) setFixedSize(size());
  watch_drops(view_);
  // Covers the children that exist now; later ones are caught by the ChildAdded case of
  // eventFilter.
  for (QObject* child : view_->findChildren<QObject*>()) watch_drops(child);

  address_ = QUrl(QString::fromStdString(std::string(kAppScheme) + "://" + kAppHost + "/" + config.url));
  page->load(address_);
}

// Builds a page with the window's channel, script and termination handler and puts it in the view.
// The constructor and page_process_ended both use it, so a replacement page carries the same token
// as the first.
QWebEnginePage* WebWindow::make_page() {
  auto* page = new GuardedPage(profile_, view_);
  if (transparent_) page->setBackgroundColor(Qt::transparent);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
  page->scripts().insert(bootstrap_);
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, this,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     if (status != QWebEnginePage::NormalTerminationStatus) page_process_ended(code);
                   });
  view_->setPage(page);
  return page;
}

void WebWindow::page_process_ended(int code) {
  // The page's renderer died (a crash, the memory limit, a kill): without a
  // new document the window stays blank for good. The page loads again,
  // told so by the address, and talks to the core as any new document does.
  fmt::print(stderr, "la vista `{}` terminó de forma anormal (código {}); se vuelve a cargar\n", label_, code);
  std::fflush(stderr);
  // Starts from the address first loaded, and setQuery replaces the query instead of adding to it,
  // so repeated restarts give the same address, ending in "?reiniciada=1" if it has no fragment.
  QUrl again = address_;
  again.setQuery(QStringLiteral("%1=1").arg(QLatin1String(kRestartedQuery)));
  // A page of its own for the new process: one loaded again in the page
  // whose process ended can come up without the bridge's script.
  QWebEnginePage* ended = view_->page();
  make_page()->load(again);
  // This runs inside a signal of the ended page, so its deletion waits for the event loop.
  ended->deleteLater();
}

WebWindow::~WebWindow() {
  // The cell may outlive the window through the handles that share it. It is marked first, so that
  // on_destroyed and other readers already find the window gone, with its last geometry kept.
  WindowSnapshot gone = cell_->get();
  gone.exists = false;
  gone.visible = false;
  cell_->set(gone);
  if (on_destroyed) on_destroyed(*this);
}

void WebWindow::watch_drops(QObject* object) {
  object->installEventFilter(this);
  if (auto* widget = qobject_cast<QWidget*>(object)) widget->setAcceptDrops(true);
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType()) watch_drops(child);
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      // Drops are ours: the web engine would otherwise open the file in place of the page.
      auto* drop = static_cast<QDropEvent*>(event);
      // The event is swallowed even when refused; passing it on would let the web engine handle
      // the drop.
      if (!drag_drop_enabled_) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      auto* widget = qobject_cast<QWidget*>(watched);
      // The position is relative to the watched widget, so it is mapped to the window and then
      // scaled to physical pixels: 100 at ratio 1.5 is sent as 150.
      QPointF local = widget ? QPointF(widget->mapTo(this, drop->position().toPoint())) : drop->position();
      double ratio = devicePixelRatioF();
      Record position = Record::object();
      position["x"] = std::round(local.x() * ratio);
      position["y"] = std::round(local.y() * ratio);
      Record payload = Record::object();
      // Moves repeat many times during a drag, so only entering and dropping carry the paths.
      // Addresses that are not local files are left out, and the list may be empty.
      if (event->type() != QEvent::DragMove) {
        Record paths = Record::array();
        for (const QUrl& url : drop->mimeData()->urls())
          if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        payload["paths"] = paths;
      }
      payload["position"] = position;
      const char* name = event->type() == QEvent::DragEnter  ? "drag-enter"
                         : event->type() == QEvent::DragMove ? "drag-over"
                                                             : "drag-drop";
      if (on_drag_event) on_drag_event(*this, name, to_compact(payload));
      return true;
    }
    case QEvent::DragLeave:
      if (drag_drop_enabled_ && on_drag_event) on_drag_event(*this, "drag-leave", "null");
      return true;
    default:
      return false;
  }
}

void WebWindow::add_listener(const std::string& event) { listeners_.insert(event); }
// Removes one registration, not all of that name: after two adds and one remove, listens_to still
// answers true. Erasing by value would drop both. An unknown name is ignored.
void WebWindow::remove_listener(const std::string& event) {
  auto it = listeners_.find(event);
  if (it != listeners_.end()) listeners_.erase(it);
}
bool WebWindow::listens_to(const std::string& event) const { return listeners_.contains(event); }

// The count and the listeners change before the callback, which therefore sees the new document's
// number and an empty set.
void WebWindow::begin_document() {
  ++document_;
  listeners_.clear();
  if (on_new_document) on_new_document(*this);
}

// Sends without asking listens_to, so filtering is up to the caller. The payload is JSON text, and
// a missing one is sent as "null".
void WebWindow::deliver(const std::string& event, const std::optional<std::string>& payload) {
  Q_EMIT bridge_->event(QString::fromStdString(event), QString::fromStdString(payload.value_or("null")));
}

// Fills a whole snapshot before storing it, so a reader gets values of one moment. Outer values
// include the window's frame, inner ones do not; 800 by 600 at ratio 1.25 is stored as 1000 by
// 750. Must run on the UI thread, as it reads the widget.
void WebWindow::refresh_snapshot() {
  WindowSnapshot next;
  double ratio = devicePixelRatioF();
  next.scale = ratio;
  QRect frame = frameGeometry();
  QRect inner = geometry();
  next.outer_position = to_physical(frame.topLeft());
  next.inner_position = to_physical(inner.topLeft());
  next.outer_size = {to_u32(frame.width() * ratio), to_u32(frame.height() * ratio)};
  next.inner_size = {to_u32(inner.width() * ratio), to_u32(inner.height() * ratio)};
  next.visible = isVisible();
  cell_->set(next);
}

void WebWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  refresh_snapshot();
}
void WebWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh_snapshot();
}
void WebWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_snapshot();
}
void WebWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_snapshot();
}

}  // namespace velko
