/*
 * Starts the application's background work, routes links and image files to the overlay window,
 * and stops that work on quitting. setup_app registers the shared states, then starts threads
 * through ShellRuntime::spawn. Those threads are not joined: they wrap the steps that touch the
 * application in ShellThreadGate::run, and close_shell_threads shuts that gate, after which
 * further steps are refused. Links and files arrive from the process arguments, a second instance
 * or the deep-link event, and leave through send_to_overlay.
 */
#include "shell/startup.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "app/keyboard_watchers.hpp"
#include "app/overlay_tracking.hpp"
#include "app/settings.hpp"
#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/shortcut.hpp"
#include "common/stop_request.hpp"
#include "common/text.hpp"
#include "desktop/active_app.hpp"
#include "desktop/click_through.hpp"
#include "files/image_opener.hpp"
#include "platform/platform.hpp"
#include "shell/fatal_error.hpp"
#include "shell/panels.hpp"
#include "shell/tray_menu.hpp"
#include "tools/prefetch.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

// The text travels as a JSON string, so a"b is sent as "a\"b"; lossy_utf8 comes first because
// arguments may hold bytes that are not UTF-8.
Status send_to_overlay(AppHandle& app, std::string_view event, const std::string& text) {
  return app.emit_to("overlay", event, to_compact(Json(lossy_utf8(text))));
}

// Keeps a refused thread asleep instead of letting it return, so what its closure holds is not
// destroyed while the application shuts down.
[[noreturn]] void park(Clock& clock) {
  for (;;) clock.sleep_for(std::chrono::hours(1));
}

// A watcher's ticks under the gate, `period` apart.
template <class Tick>
[[noreturn]] void run_ticks(ShellThreadGate& gate, Clock& clock, Clock::Duration period, Tick tick) {
  // The period is a pause after the tick, not a fixed rate: a 4 ms tick with a 16 ms period
  // repeats about every 20 ms. Sleeping outside the gate keeps close() from waiting for it.
  for (;;) {
    if (!gate.run(tick)) park(clock);
    clock.sleep_for(period);
  }
}

// What the watchers read without a keyboard connection: nothing held.
class NoKeyboard final : public KeyboardState {
 public:
  // An empty snapshot, not nullopt: the reading succeeds and says that no key is held.
  std::optional<KeySnapshot> keys() override { return KeySnapshot{}; }
  bool left_button_down() override { return false; }
};

// One connection serves the tracker and both watchers: each reading is a
// look at state the connection keeps, so sharing it costs the readers no
// waiting worth a lock of their own.
std::shared_ptr<KeyboardState> open_shared_keyboard(AppHandle& app) {
  auto& open = app.platform().open_keyboard;
  // Both a missing opener and one that returns null end in NoKeyboard, so callers can use the
  // result without a null check.
  std::shared_ptr<KeyboardState> keyboard = open ? open() : nullptr;
  if (!keyboard) keyboard = std::make_shared<NoKeyboard>();
  return keyboard;
}

// The gate of this application's threads; set-up registers it.
std::shared_ptr<ShellThreadGate> gate_of(AppHandle& app) {
  // Looking up and registering are two separate steps, so setup_app calls this before it starts a
  // thread; two first calls at once could make two gates.
  auto gate = app.states().get<ShellThreadGate>();
  if (!gate) {
    gate = std::make_shared<ShellThreadGate>();
    app.states().manage(gate);
  }
  return gate;
}

}  // namespace

// The lock is shared, so steps of different threads may run at the same time and the gate does not
// protect their data from one another. A step must not call run() or close() on its own gate,
// since its thread already holds the mutex.
bool ShellThreadGate::run(const std::function<void()>& step) {
  std::shared_lock lock(mutex_);
  if (closed_) return false;
  step();
  return true;
}

// The exclusive lock waits for the steps in progress. Once this returns, none is running and none
// can start; closing again is harmless.
void ShellThreadGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
}

ShellRuntime system_runtime() {
  ShellRuntime runtime;
  // The thread's name is not used. A detached thread can outlive its caller, so the body must own
  // what it uses or refer to things that live as long as the process.
  runtime.spawn = [](std::string, std::function<void()> body) { std::thread(std::move(body)).detach(); };
  runtime.print_error = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  return runtime;
}

std::optional<std::filesystem::path> find_existing_image_path(std::string_view argument) {
  static constexpr std::array<std::string_view, 6> kExtensions{"png", "jpg", "jpeg", "gif", "webp", "bmp"};
  std::filesystem::path path{std::u8string_view(reinterpret_cast<const char8_t*>(argument.data()), argument.size())};
  const std::string extension = path.extension().string();
  // Rejects a missing extension and a lone dot. "photo.PNG" gives ".PNG" and then "png", while a
  // file named just ".png" has no extension for std::filesystem.
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  bool listed = false;
  for (auto known : kExtensions) listed = listed || lowered == known;
  if (!listed) return std::nullopt;
  std::error_code error;
  // The overload with an error code makes a missing or unreadable path a plain "no" instead of an
  // exception.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

// `skip` is the number of leading arguments to pass over; callers give 1 for the program's own
// path. The first match wins and is returned as it was written, so a relative path stays relative.
std::optional<std::string> find_image_argument(const std::vector<std::string>& arguments, std::size_t skip) {
  for (std::size_t i = skip; i < arguments.size(); ++i) {
    if (!is_valid_utf8(arguments[i])) continue;
    if (find_existing_image_path(arguments[i])) return arguments[i];
  }
  return std::nullopt;
}

std::optional<std::string> find_forwarded_image_argument(const std::vector<std::string>& arguments, std::size_t skip) {
  return find_image_argument(arguments, skip);
}

std::vector<std::string> collect_display_strings(const std::vector<std::string>& links) { return links; }

void enable_autostart_once(AppHandle& app, StartupServices& services) {
  const auto& folder = app.paths().config_dir;
  if (!folder) return;
  std::error_code error;
  if (std::filesystem::exists(*folder / kAutostartMarker, error)) return;
  // The marker is written only after this succeeds, so a failure is tried again at the next start.
  // Once it exists, autostart is left alone, even if the user has since turned it off.
  if (!services.enable_autostart()) return;
  std::filesystem::create_directories(*folder, error);
  (void)replace_file_atomically(*folder / kAutostartMarker, "ok");
}

void on_second_instance(AppHandle& app, StartupServices& services, const std::vector<std::string>& arguments,
                        const std::string& working_folder) {
  (void)working_folder;
  services.handle_link_arguments(arguments);
  if (auto overlay = app.windows().window("overlay")) (void)overlay->show();
  // One event is sent per launch: the first link wins over an image, an image over
  // "already-running". With a link and a picture both given, the picture is not opened.
  for (const std::string& argument : arguments) {
    if (argument.starts_with(kLinkPrefix)) {
      (void)send_to_overlay(app, "open-recipe", argument);
      return;
    }
  }
  if (auto image = find_forwarded_image_argument(arguments, 1)) {
    (void)send_to_overlay(app, "open-file", *image);
    return;
  }
  (void)app.emit_to("overlay", "already-running");
}

void on_deep_link(AppHandle& app, StartupServices& services, const std::optional<std::string>& payload) {
  if (!payload) return;
  auto parsed = parse_json(*payload);
  if (!parsed || !parsed->is_array()) return;
  // The URLs are collected before sending so that it is all or nothing: one item that is not a
  // string, or has no canonical form, drops the whole list.
  std::vector<std::string> urls;
  for (const Json& item : *parsed) {
    if (!item.is_string()) return;
    auto canonical = services.canonical_url(item.get<std::string>());
    if (!canonical) return;
    urls.push_back(std::move(*canonical));
  }
  for (const std::string& url : urls) (void)send_to_overlay(app, "open-recipe", url);
}

void emit_startup_recipes(AppHandle& app, Clock& clock, const std::vector<std::string>& links) {
  // The wait stays outside the gate, so quitting is not held up by it. The links then go out in
  // one step: a closed gate drops them together.
  clock.sleep_for(4s);
  gate_of(app)->run([&] {
    for (const std::string& link : links) (void)send_to_overlay(app, "open-recipe", link);
  });
}

void emit_startup_file(AppHandle& app, Clock& clock, const std::string& path) {
  clock.sleep_for(4s);
  gate_of(app)->run([&] { (void)send_to_overlay(app, "open-file", path); });
}

void reapply_click_through(std::shared_ptr<Window> overlay, std::shared_ptr<WindowFrames> frames, ShellThreadGate& gate,
                           Clock& clock) {
  // Passes come about 2, 4 and 6 seconds after the start. The flag is read after each wait, so a
  // pass applies the current choice and not the one from set-up.
  for (int pass = 0; pass < 3; ++pass) {
    clock.sleep_for(2s);
    const bool enabled = CLICK_THROUGH.load(std::memory_order_relaxed);
    if (!gate.run([&] { set_children_click_through(frames.get(), overlay->native_handle(), enabled); })) return;
  }
}

void spawn_cursor_tracker(AppHandle& app, std::shared_ptr<Window> overlay, std::shared_ptr<OverlayPinned> pinned,
                          std::shared_ptr<KeyboardState> keyboard, const ShellRuntime& runtime) {
  // The closure shares ownership of the window, states and gate but holds `app` by reference, so
  // the application must outlive the thread. The tracker sits outside the tick and keeps its state
  // between ticks.
  runtime.spawn("track_cursor", [&app, overlay = std::move(overlay), pinned = std::move(pinned),
                                 keyboard = std::move(keyboard), clock = app.platform().clock, gate = gate_of(app)] {
    CursorTracker tracker;
    run_ticks(*gate, *clock, 16ms, [&] { tracker.tick(app, *overlay, *pinned, *keyboard); });
  });
}

void poll_active_app(AppHandle& app, ShellThreadGate& gate, Clock& clock) {
  run_ticks(gate, clock, kActiveAppPollPeriod, [&] { (void)active_app(app.platform().desktop->get()); });
}

void spawn_active_app_poller(AppHandle& app, const ShellRuntime& runtime) {
  runtime.spawn("poll_active_app",
                [&app, clock = app.platform().clock, gate = gate_of(app)] { poll_active_app(app, *gate, *clock); });
}

void spawn_prefetch_thread(AppHandle& app, const ShellRuntime& runtime) {
  // The downloads run outside the gate and only their events pass through
  // it, so quitting never waits for a download.
  ToolsContext context = tools_context(app);
  // After the gate has closed, progress events are dropped while the download itself goes on.
  context.on_progress = [&app, gate = gate_of(app)](const ToolProgress& progress) {
    (void)gate->run([&] { emit_tool_progress(app, progress); });
  };
  try {
    runtime.spawn("prefetch_tools",
                  [context = std::move(context), print = runtime.print_error] { prefetch_tools(context, print); });
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

void close_shell_threads(AppHandle& app) { gate_of(app)->close(); }

// Must not be called from inside a gate step: closing waits for that step, which would be waiting
// for this call.
void quit_app(AppHandle& app) {
  // Before the start-up threads are waited for: a step of theirs that waits
  // on the outside world ends early.
  request_stop();
  close_shell_threads(app);
  app.exit(0);
}

// The order matters: the gate comes before the first thread, and SettingsState before the code
// that looks it up. A tray or click-through failure is returned, a missing window or state throws,
// and a failed shortcut is printed and passed over.
Status setup_app(AppHandle& app, StartupServices& services, const ShellRuntime& runtime) {
  (void)gate_of(app);
  enable_autostart_once(app, services);
  Settings settings = load_settings(app);
  std::optional<Shortcut> push_to_talk = parse_shortcut(settings.push_to_talk);
  app.states().manage(std::make_shared<SettingsState>(settings));
  // Text that does not parse as a shortcut leaves push-to-talk unregistered, without a message.
  if (push_to_talk) {
    if (auto registered = app.shortcuts().register_shortcut(*push_to_talk); !registered)
      runtime.print_error(fmt::format("no pude registrar un atajo: {}", registered.error()));
  }
  (void)register_select_area(app, settings, runtime.print_error);
  if (auto tray = build_tray(app); !tray) return tray;

  (void)services.register_url_schemes();
  // The listener stays registered after this function returns, so both `app` and `services` must
  // outlive it.
  services.listen("deep-link://new-url", [&app, &services](const std::optional<std::string>& payload) {
    on_deep_link(app, services, payload);
  });
  if (auto links = services.current_links()) {
    runtime.spawn("emit_startup_recipes",
                  [&app, clock = app.platform().clock, texts = collect_display_strings(*links)] {
                    emit_startup_recipes(app, *clock, texts);
                  });
  }
  // Copies only: the registration thread touches no application state.
  if (const auto& data = app.paths().data_dir; data && app.platform().registration) {
    runtime.spawn("register_open_with_entry",
                  [registration = app.platform().registration, folder = *data, executable = app.paths().executable] {
                    register_image_open_with(*registration, folder, executable);
                  });
  }
  if (auto image = find_image_argument(services.process_arguments(), 1)) {
    runtime.spawn("emit_startup_file",
                  [&app, clock = app.platform().clock, path = *image] { emit_startup_file(app, *clock, path); });
  }
  prepare_settings_window(app);
  spawn_prefetch_thread(app, runtime);

  auto overlay = app.windows().window("overlay");
  // fatal_error throws, so `overlay` is not null from here on.
  if (!overlay) fatal_error("falta la ventana overlay");
  // Through the shaped input where the system has one, so that the
  // toolkit's whole-window switch is never set there: its window keeps
  // taking the keyboard when the text box opens.
  if (auto through = set_click_through(app, true); !through) return through;
  runtime.spawn("reapply_click_through",
                [overlay, frames = app.platform().window_frames, clock = app.platform().clock, gate = gate_of(app)] {
                  reapply_click_through(overlay, frames, *gate, *clock);
                });

  auto state = app.states().get<SettingsState>();
  auto pinned = app.states().get<OverlayPinned>();
  if (!state || !pinned) fatal_error("OverlayPinned or SettingsState is not managed");
  apply_capture_exclusion(app, get_settings(*state));

  const std::shared_ptr<KeyboardState> keyboard = open_shared_keyboard(app);
  spawn_cursor_tracker(app, overlay, pinned, keyboard, runtime);
  // The watcher lives as long as the thread because a double tap spans several ticks. A failed
  // keyboard reading counts as no keys held.
  runtime.spawn("watch_ctrl_double_tap", [&app, keyboard, clock = app.platform().clock, gate = gate_of(app)] {
    CtrlDoubleTapWatcher watcher;
    run_ticks(*gate, *clock, 15ms, [&] { watcher.tick(app, clock->now(), keyboard->keys().value_or(KeySnapshot{})); });
  });
  spawn_active_app_poller(app, runtime);
  runtime.spawn("watch_modifier_combos", [&app, keyboard, clock = app.platform().clock, gate = gate_of(app)] {
    ModifierComboWatcher watcher;
    run_ticks(*gate, *clock, 15ms, [&] { watcher.tick(app, clock->now(), keyboard->keys().value_or(KeySnapshot{})); });
  });
  return {};
}

}  // namespace velko
