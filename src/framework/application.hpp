#pragma once
// The desktop framework on Qt 6: web-view windows served from the asset
// table, the page bridge, events, tray, single instance, deep links, global
// shortcuts, start at login, process control and the signed updater. The
// interface is plain C++; Qt stays inside src/framework.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/command_table.hpp"
#include "framework/app_context.hpp"
#include "framework/asset_table.hpp"
#include "host/app_handle.hpp"
#include "host/tray.hpp"
#include "platform/platform.hpp"

namespace velko {

class Updater;
class Application;

using SecondInstanceHandler =
    std::function<void(Application& app, std::vector<std::string> arguments, std::string working_folder)>;
using ShortcutHandler = std::function<void(Application& app, const Shortcut& shortcut, bool pressed)>;
using SetupClosure = std::function<Status(Application& app)>;
using CoreListener = std::function<void(const std::optional<std::string>& payload)>;

// The application as the framework runs it. Every method may be called from
// any thread unless it says otherwise; window requests made off the UI thread
// are queued to it and answer at once.
class Application : public AppHandle, public Tray {
 public:
  ~Application() override;

  const AppContext& context() const;
  const std::vector<std::string>& arguments() const;

  // A web-view window of the asset table's page `options.url`; fails when
  // the label is taken. On the UI thread only.
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& options);

  // Core listeners of events sent to every window; they run on the UI thread.
  std::uint64_t listen(std::string event, CoreListener listener);
  void unlisten(std::uint64_t id);

  // Tray (UI thread only).
  Status create_tray(TrayOptions options) override;
  Status set_tray_icon(std::string_view id, const RgbaImage& icon) override;
  bool has_tray(std::string_view id) const override;
  std::optional<RgbaImage> default_window_icon() const override;
  Tray* tray() override { return this; }

  // Deep links.
  Status register_url_schemes();
  std::vector<std::string> current_links() const;
  // A second launch's arguments (program path first): exactly one further
  // argument that is a link of a configured scheme becomes the current link
  // and raises "deep-link://new-url" with a list holding it.
  void handle_link_arguments(const std::vector<std::string>& arguments);

  // Start at login of this executable, through the platform's registration
  // whether or not the builder added autostart() (that call gives pages the
  // "autostart|..." commands).
  Status enable_autostart();
  Status disable_autostart();
  bool autostart_enabled() const;
  // Only when the builder added updater(); throws std::logic_error otherwise.
  Updater& updater();

  // Releases the single-instance lock, starts a new copy with the same
  // arguments and ends this one.
  void restart();

 protected:
  Application() = default;
};

// The text form links are compared and sent in; nothing when `url` does not
// parse.
std::optional<std::string> canonical_url_text(std::string_view url);

class ApplicationBuilder {
 public:
  ApplicationBuilder();
  ~ApplicationBuilder();

  // Services start in the order they are added, each once (a second call
  // only replaces its handler). A page reaches the framework commands of a
  // service ("updater|check", "process|exit", "autostart|enable", ...) only
  // when the service was added; otherwise the call is not implemented.
  ApplicationBuilder& single_instance(SecondInstanceHandler handler);
  ApplicationBuilder& deep_links();
  ApplicationBuilder& global_shortcuts(ShortcutHandler handler);
  ApplicationBuilder& updater();
  ApplicationBuilder& process();
  ApplicationBuilder& autostart();

  // The operating-system services; the system's when none is given.
  ApplicationBuilder& platform(Platform platform);
  // Registers managed states when the application is built.
  ApplicationBuilder& states(std::function<void(ManagedStates&)> registration) {
    state_registrations_.push_back(std::move(registration));
    return *this;
  }
  template <class T>
  ApplicationBuilder& manage(std::shared_ptr<T> state) {
    state_registrations_.push_back([state = std::move(state)](ManagedStates& states) { states.manage<T>(state); });
    return *this;
  }
  ApplicationBuilder& paths(AppPaths paths);
  // Runs once on the UI thread after the declared windows exist and before
  // any command or event is handled; an error ends the run.
  ApplicationBuilder& setup(SetupClosure closure);
  // Runs on the UI thread once the event loop has ended, whatever ended it,
  // before the windows and services are torn down.
  ApplicationBuilder& before_teardown(std::function<void(Application&)> closure);
  ApplicationBuilder& commands(const CommandTable* table);

  // Runs the event loop on the calling (main) thread and answers the exit
  // code, or the failure that stopped the application from being built.
  std::expected<int, std::string> run(AppContext context, AssetTable assets, int argc, char** argv);

 private:
  friend class QtApplication;
  struct Services;
  std::unique_ptr<Services> services_;
  std::vector<std::function<void(ManagedStates&)>> state_registrations_;
};

}  // namespace velko

namespace velko {
// Test hook: calls the bridge refused because they came from a sub-frame or
// another origin.
std::size_t refused_bridge_calls(Application& application);
// Test hook (UI thread): chooses a tray menu item as a click would; the
// menu handler runs from the event loop afterwards. False when the tray or
// the item does not exist.
bool choose_tray_menu_item(Application& application, std::string_view tray_id, std::string_view item_id);
}  // namespace velko
