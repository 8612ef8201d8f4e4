// The services a builder adds: the single-instance claim, deep links, the
// key grab read on the UI thread, start at login, the updater, and restart.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/stop_request.hpp"
#include "framework/qt_application.hpp"

namespace velko {

std::expected<bool, std::string> QtApplication::start_service(FrameworkService service,
                                                              const ApplicationBuilder::Services& services) {
  switch (service) {
    case FrameworkService::single_instance:
      return claim_single_instance(services.second_instance);
    case FrameworkService::deep_links:
      collect_links();
      break;
    case FrameworkService::global_shortcuts:
      open_shortcuts([this, handler = services.shortcut_handler](const Shortcut& shortcut, bool pressed) {
        if (handler) handler(*this, shortcut, pressed);
      });
      break;
    case FrameworkService::updater:
      updater_ = std::make_unique<Updater>(context_.updater, context_.version, executable_path());
      break;
    case FrameworkService::process:
    case FrameworkService::autostart:
      break;  // nothing runs for them; their rows are what they add
  }
  return true;
}

std::expected<bool, std::string> QtApplication::claim_single_instance(SecondInstanceHandler handler) {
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
  return true;
}

// The grab's events are read on the UI thread when its connection has some.
void QtApplication::open_shortcuts(ShortcutGrab::Handler handler) {
  shortcuts_ = platform_.open_shortcut_grab();
  shortcuts_->set_handler(std::move(handler));
  if (int descriptor = shortcuts_->event_descriptor(); descriptor >= 0) {
    shortcut_events_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(shortcut_events_.get(), &QSocketNotifier::activated, [this]() { shortcuts_->dispatch_events(); });
  }
}

// ---- deep links -------------------------------------------------------------

std::optional<std::string> canonical_url_text(std::string_view url) {
  QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
  return parsed.toString(QUrl::FullyEncoded).toStdString();
}

bool QtApplication::is_configured_link(std::string_view argument) const {
  for (const std::string& scheme : context_.deep_link_schemes)
    if (argument.size() > scheme.size() && argument.starts_with(scheme) && argument[scheme.size()] == ':') return true;
  return false;
}

// The links this copy was started with; before any event is handled, so
// without the lock.
void QtApplication::collect_links() {
  for (std::size_t i = 1; i < arguments_.size(); ++i)
    if (is_configured_link(arguments_[i]))
      if (auto canonical = canonical_url_text(arguments_[i])) links_.push_back(*canonical);
}

Status QtApplication::register_url_schemes() {
  for (const std::string& scheme : context_.deep_link_schemes) {
    auto done = platform_.registration->register_url_scheme(context_.package_name, scheme, executable_path());
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

std::vector<std::string> QtApplication::current_links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

void QtApplication::handle_link_arguments(const std::vector<std::string>& arguments) {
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

// ---- start at login, updater, restart ----------------------------------------

Status QtApplication::enable_autostart() {
  return platform_.registration->enable_autostart(context_.package_name, executable_path());
}
Status QtApplication::disable_autostart() { return platform_.registration->disable_autostart(context_.package_name); }
bool QtApplication::autostart_enabled() const {
  return platform_.registration->autostart_enabled(context_.package_name);
}

Updater& QtApplication::updater() {
  if (!updater_) throw std::logic_error("the application was built without ApplicationBuilder::updater()");
  return *updater_;
}

void QtApplication::restart() {
  if (single_instance_) single_instance_->release();
  QStringList rest;
  for (std::size_t i = 1; i < arguments_.size(); ++i) rest << QString::fromStdString(arguments_[i]);
  QProcess::startDetached(QString::fromStdString(executable_path().string()), rest, QDir::currentPath());
  exit(0);
}

namespace {
// Waits that watch the stop request end well within this; the web engine's
// teardown comes after it and the whole exit must stay under two seconds.
constexpr std::chrono::milliseconds kStopWorkGrace{1000};
}  // namespace

bool QtApplication::stop_work(int code) {
  request_stop();
  if (pool_.finish_within(kStopWorkGrace)) return true;
  std::fputs("tarvin: un trabajo que no pudo parar quedó sin terminar al salir\n", stderr);
  // The next copy must find no instance socket; nothing else of the
  // teardown is safe while the job may still use it.
  if (single_instance_) single_instance_->release();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::filesystem::path QtApplication::executable_path() const {
  if (paths_.executable) return *paths_.executable;
  return std::filesystem::path(QCoreApplication::applicationFilePath().toStdString());
}

}  // namespace velko
