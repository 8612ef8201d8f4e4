#pragma once
// Qt pieces of the web-view windows: the widget, its page, the bridge object
// the page talks to and the scheme handler that serves the asset table.
// Internal to the framework.

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "framework/app_context.hpp"
#include "framework/asset_table.hpp"
#include "framework/content_policy.hpp"
#include "host/window_layer.hpp"

class QWebChannel;
class QWebEngineProfile;

namespace velko {

inline constexpr const char* kAppScheme = "velko";
inline constexpr const char* kAppHost = "localhost";
// The host of a 3-D scene's frame and its one document: an origin of its
// own, which the engine gives a renderer process of its own.
inline constexpr const char* kSceneHost = "scene";
inline constexpr const char* kSceneDocument = "/scene.html";
// The query a page is loaded with again after its renderer ended abnormally.
inline constexpr const char* kRestartedQuery = "reiniciada";

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `scene_starting` runs whenever a scene's frame asks for its document.
  AssetSchemeHandler(AssetTable assets, std::function<void()> scene_starting, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent),
        assets_(assets),
        addresses_(page_addresses()),
        scene_starting_(std::move(scene_starting)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  AssetTable assets_;
  PageAddresses addresses_;
  std::function<void()> scene_starting_;
};

class WebWindow;

// What the page's calls reach. `token` is known only to the script the
// framework injects into the window's top-level document.
class Bridge final : public QObject {
  Q_OBJECT
 public:
  using CallHandler = std::function<void(WebWindow& window, std::string id, std::string name, std::string arguments)>;
  Bridge(WebWindow* window, QString token, CallHandler handler);

  Q_INVOKABLE void invoke(const QString& token, const QString& id, const QString& name, const QString& arguments);
  // The page's script calls it first, once its channel is up: each load of a
  // page (a reload too) is a new document, which starts without listeners and
  // gets no answer to a call of the document before it. Answers whether
  // the document was taken (a value, so that the page hears when).
  Q_INVOKABLE bool attach(const QString& token);

  std::size_t refused_calls() const { return refused_; }

 Q_SIGNALS:
  void reply(const QString& id, bool resolved, const QString& json);
  void event(const QString& name, const QString& payload);

 private:
  // Whether a message comes from the top-level document of the app origin.
  bool accepts(const QString& token);

  WebWindow* window_;
  QString token_;
  CallHandler handler_;
  std::size_t refused_ = 0;
};

// Geometry and visibility as last seen on the UI thread, for queries from
// other threads.
struct WindowSnapshot {
  PhysicalPoint outer_position;
  PhysicalPoint inner_position;
  PhysicalSize outer_size;
  PhysicalSize inner_size;
  double scale = 1.0;
  bool visible = false;
  bool exists = true;
};

// Shared by the widget (writer, UI thread) and the window handles the core
// holds (readers, any thread), so a reader never touches the widget.
struct SnapshotCell {
  mutable std::mutex mutex;
  WindowSnapshot value;
  WindowSnapshot get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(const WindowSnapshot& next) {
    std::lock_guard lock(mutex);
    value = next;
  }
};

class WebWindow final : public QWidget {
  Q_OBJECT
 public:
  WebWindow(const WindowConfig& config, QWebEngineProfile* profile, const QString& bootstrap_script,
            Bridge::CallHandler handler);
  ~WebWindow() override;

  const std::string& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  Bridge* bridge() const { return bridge_; }

  // Events the page listens to.
  void add_listener(const std::string& event);
  void remove_listener(const std::string& event);
  bool listens_to(const std::string& event) const;
  void deliver(const std::string& event, const std::optional<std::string>& payload);

  // Counts the documents the window has shown; answers are delivered only to
  // the document whose call they answer.
  std::uint64_t document() const { return document_; }
  void begin_document();

  std::shared_ptr<SnapshotCell> snapshot_cell() const { return cell_; }
  void refresh_snapshot();

  bool content_protected = false;
  std::function<void(WebWindow&)> on_destroyed;
  // A new document attached: the listeners of the one before are gone.
  std::function<void(WebWindow&)> on_new_document;
  std::function<void(WebWindow&, const std::string& event, const std::string& payload)> on_drag_event;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void watch_drops(QObject* object);
  QWebEnginePage* make_page();
  void page_process_ended(int code);

  std::string label_;
  QUrl address_;
  bool drag_drop_enabled_;
  QWebEngineProfile* profile_;
  bool transparent_;
  QWebEngineScript bootstrap_;
  QWebEngineView* view_;
  QWebChannel* channel_;
  Bridge* bridge_;
  std::multiset<std::string> listeners_;
  std::uint64_t document_ = 0;
  std::shared_ptr<SnapshotCell> cell_ = std::make_shared<SnapshotCell>();
};

// Physical pixels of the virtual desktop from Qt's logical ones and back:
// each screen keeps its origin and scales its area by its pixel ratio.
PhysicalPoint to_physical(QPoint logical);
QPoint to_logical(PhysicalPoint physical);

}  // namespace velko
