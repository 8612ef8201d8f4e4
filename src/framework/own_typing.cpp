// Text typed for the user into one of the program's own windows. The web
// engine takes from a key event only a 16-bit character, so an emoji typed
// as keys would be lost there: the focused page gets the text as an input
// method's commit instead, the way it takes composed text from any input
// method.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWebEngineView>
#include <QWindow>
#include <future>

#include "framework/qt_application.hpp"
#include "platform/desktop_backend.hpp"

namespace velko {

namespace {

// Presses and releases the key, as a tab or a line feed is typed anywhere
// else: a line feed in a one-line field still submits its form.
void click_key(QObject* target, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &release);
}

void commit(QObject* target, const QString& text) {
  if (text.isEmpty()) return;
  QInputMethodEvent event;
  event.setCommitString(text);
  QCoreApplication::sendEvent(target, &event);
}

// The whole text in order: the runs between tabs and line feeds committed,
// those two clicked as keys.
void type_into(QObject* target, std::string_view text) {
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  qsizetype start = 0;
  for (qsizetype i = 0; i < all.size(); ++i) {
    const QChar c = all.at(i);
    if (c != u'\t' && c != u'\n') continue;
    commit(target, all.mid(start, i - start));
    if (c == u'\t')
      click_key(target, Qt::Key_Tab, QStringLiteral("\t"));
    else
      click_key(target, Qt::Key_Return, QStringLiteral("\r"));
    start = i + 1;
  }
  commit(target, all.mid(start));
}

}  // namespace

WebWindow* QtApplication::keyboard_focus_window() {
  QWindow* focus = QGuiApplication::focusWindow();
  if (focus == nullptr) return nullptr;
  WebWindow* own = nullptr;
  for (WebWindow* window : live_windows())
    if (window->windowHandle() == focus && window->isActiveWindow()) own = window;
  if (own == nullptr || !platform_.desktop) return nullptr;
  // Qt hears of a change of focus only once the server's event arrives; the
  // server knows it already, so a window just focused elsewhere is not taken
  // for ours. The overlay takes no focus, so it is never the one. Where the
  // server cannot be asked, the keys are typed as keys.
  auto desktop = platform_.desktop->get();
  if (!desktop || !(*desktop)->foreground) return nullptr;
  const auto keys_go_to = (*desktop)->foreground->keyboard_focus_window();
  if (!keys_go_to || *keys_go_to != static_cast<WindowId>(own->winId())) return nullptr;
  return own;
}

bool QtApplication::type_into_own_window(std::string_view text) {
  if (!executor_.on_ui_thread()) {
    // A task dropped unrun at the end of the run breaks the promise: then
    // nothing was typed.
    auto done = std::make_shared<std::promise<bool>>();
    auto typed = done->get_future();
    executor_.post([this, done, copy = std::string(text)] { done->set_value(type_into_own_window(copy)); });
    try {
      return typed.get();
    } catch (const std::future_error&) {
      return false;
    }
  }
  WebWindow* window = keyboard_focus_window();
  if (window == nullptr) return false;
  QWidget* target = window->view()->focusProxy();
  type_into(target != nullptr ? static_cast<QObject*>(target) : window->view(), text);
  return true;
}

}  // namespace velko
