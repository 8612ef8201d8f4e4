#pragma once
// Start-up: the set-up sequence, the start-at-login marker, links and image
// paths given at start or by a second launch, and the program's exit.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/overlay_pinned.hpp"
#include "host/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/window_frames.hpp"

namespace velko {

// What start-up needs of the desktop framework beyond the application handle.
class StartupServices {
 public:
  using Listener = std::function<void(const std::optional<std::string>& payload)>;
  virtual ~StartupServices() = default;
  virtual Status enable_autostart() = 0;
  virtual Status register_url_schemes() = 0;
  // A core listener of an event sent to every window; it runs on the UI thread.
  virtual void listen(std::string event, Listener listener) = 0;
  // The links this launch was started with; none when they cannot be read.
  virtual std::optional<std::vector<std::string>> current_links() = 0;
  // The deep-link service's handling of a second launch's arguments.
  virtual void handle_link_arguments(const std::vector<std::string>& arguments) = 0;
  virtual std::optional<std::string> canonical_url(std::string_view url) = 0;
  // The process's command-line arguments, the program path first.
  virtual std::vector<std::string> process_arguments() = 0;
};

// How start-up starts its threads and reaches standard error; the program
// uses the real ones, the tests their own. The keyboard and the clock come
// from the platform.
struct ShellRuntime {
  // Starts a detached thread; `name` says which one.
  std::function<void(std::string name, std::function<void()> body)> spawn;
  std::function<void(const std::string& line)> print_error;
};

ShellRuntime system_runtime();

inline constexpr std::string_view kLinkPrefix = "tarvin://";
inline constexpr std::string_view kAutostartMarker = "inicio-automatico";

// An argument names an image to open: a png, jpg, jpeg, gif, webp or bmp
// extension (any case) and an existing file that is not a folder.
std::optional<std::filesystem::path> find_existing_image_path(std::string_view argument);
// The first argument after the first `skip` ones that names an image;
// arguments that are not valid UTF-8 are passed over.
std::optional<std::string> find_image_argument(const std::vector<std::string>& arguments, std::size_t skip);
// The same rule over the arguments a second launch forwards.
std::optional<std::string> find_forwarded_image_argument(const std::vector<std::string>& arguments, std::size_t skip);
std::vector<std::string> collect_display_strings(const std::vector<std::string>& links);

void enable_autostart_once(AppHandle& app, StartupServices& services);
void on_second_instance(AppHandle& app, StartupServices& services, const std::vector<std::string>& arguments,
                        const std::string& working_folder);
void on_deep_link(AppHandle& app, StartupServices& services, const std::optional<std::string>& payload);
void emit_startup_recipes(AppHandle& app, Clock& clock, const std::vector<std::string>& links);
void emit_startup_file(AppHandle& app, Clock& clock, const std::string& path);
// The start-up threads run each step through this gate (a managed state);
// once closed they sleep for good instead of reaching into an application
// being torn down.
class ShellThreadGate {
 public:
  bool run(const std::function<void()>& step);
  void close();

 private:
  std::shared_mutex mutex_;
  bool closed_ = false;
};

void reapply_click_through(std::shared_ptr<Window> overlay, std::shared_ptr<WindowFrames> frames, ShellThreadGate& gate,
                           Clock& clock);
void spawn_cursor_tracker(AppHandle& app, std::shared_ptr<Window> overlay, std::shared_ptr<OverlayPinned> pinned,
                          const ShellRuntime& runtime);
inline constexpr Clock::Duration kActiveAppPollPeriod = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);
// Keeps the active-program inspector's memory fresh: `active_app` every
// 1.5 s through the gate, its answer dropped.
[[noreturn]] void poll_active_app(AppHandle& app, ShellThreadGate& gate, Clock& clock);
void spawn_active_app_poller(AppHandle& app, const ShellRuntime& runtime);
// Starts the detached thread "prefetch_tools", which fetches the missing
// tools in the background some time after start; a thread that cannot be
// started is a fatal error.
void spawn_prefetch_thread(AppHandle& app, const ShellRuntime& runtime);
// Ends the program with code 0. The start-up threads stop touching the
// application first, so the teardown that follows never meets them.
void quit_app(AppHandle& app);
// Stops the start-up threads at their next step, waiting for a step under
// way; called before the application is torn down, whatever ended it.
void close_shell_threads(AppHandle& app);

// The set-up closure: runs once on the UI thread before any command or
// event. Fatal faults throw FatalError.
Status setup_app(AppHandle& app, StartupServices& services, const ShellRuntime& runtime);

}  // namespace velko
