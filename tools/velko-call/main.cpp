// velko-call: runs commands of the core by name, without windows.
//
//   velko-call [--scenario <file>] <command> ['<json arguments>']
//   velko-call [--scenario <file>] --sequence <step>...
//
// One command: prints the JSON result on standard output and exits 0, or
// "error: <text>" on standard error and exits 1. A sequence runs its steps in
// one process, so commands that keep state between calls (a recording) can be
// driven: each step is a command followed by its JSON arguments, or
// "sleep <ms>"; every command prints one line, {"ok":<result>} or
// {"error":"<text>"}, and the exit code is 1 when any of them answered an
// error. Events emitted during the calls are written to standard error as
// "event <name> <payload>" lines. With --scenario, capture, injection, the
// program in front and the accessibility probes run on a simulated desktop
// described by the file; its injection log follows as "injection <ms>
// <action>" lines on standard error, then "accessibility-calls <n>". The
// scenario's media and audio sessions replace the system's as well; their
// log follows as "volume <ms> <session> <level>" and "control <ms> <app id>
// <action>" lines.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/settings.hpp"
#include "commands/all_commands.hpp"
#include "commands/core_states.hpp"
#include "dispatch/dispatcher.hpp"
#include "host/headless_app.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop_sim.hpp"
#include "platform/sim/media_sim.hpp"

namespace {

constexpr char kUsage[] =
    "usage: velko-call [--scenario <file>] <command> ['<json arguments>']\n"
    "       velko-call [--scenario <file>] --sequence <step>...\n"
    "  Runs one command with a JSON object of arguments (default {}).\n"
    "  Result: JSON on standard output, exit 0; or \"error: <text>\" on standard error, exit 1.\n"
    "  Events: \"event <name> <payload>\" lines on standard error.\n"
    "  --sequence runs several steps in one process, in order; a step is\n"
    "    <command> '<json arguments>'   one command (the arguments are required)\n"
    "    sleep <ms>                     waits that many milliseconds, handling events\n"
    "  and prints one line per command on standard output: {\"ok\":<result>} or\n"
    "  {\"error\":\"<text>\"}. Exit 0 when every command succeeded, else 1.\n"
    "  Example: velko-call --sequence start_recording '{}' sleep 1000 stop_recording '{}'\n"
    "  --scenario <file> runs capture, injection, the program in front and the accessibility\n"
    "    probes on a simulated desktop (monitors with framebuffers, cursor, a button timeline,\n"
    "    windows, processes, an element tree: see platform/sim/desktop_sim.hpp) instead of the\n"
    "    X display, and prints its injection log as \"injection <ms> <action>\" lines, then\n"
    "    \"accessibility-calls <n>\", on standard error after the result. Its media and audio\n"
    "    sessions (see platform/sim/media_sim.hpp) replace the system's; their volume writes and\n"
    "    transport requests follow as \"volume <ms> <session> <level>\" and\n"
    "    \"control <ms> <app id> <action>\" lines.\n";

[[noreturn]] void finish(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check a normal exit runs; a leak ends the process
  // here with the sanitizer's report and exit code.
  __lsan_do_leak_check();
#endif
  // Detached watcher threads may still run; they are never joined.
  ::_exit(code);
}

[[noreturn]] void usage_error(const std::string& text) {
  std::cerr << "error: " << text << "\n" << kUsage;
  finish(2);
}

struct CommandStep {
  std::string name;
  velko::Record arguments;
};
struct SleepStep {
  std::chrono::milliseconds duration;
};
using Step = std::variant<CommandStep, SleepStep>;

struct Answer {
  bool found = true;
  bool resolved = false;
  std::string text;  // the JSON result, or the error text
};

std::vector<Step> parse_sequence(int argc, char** argv) {
  std::vector<Step> steps;
  for (int i = 2; i < argc; i += 2) {
    const std::string word = argv[i];
    if (i + 1 >= argc) usage_error("the step \"" + word + "\" needs a value after it");
    const std::string value = argv[i + 1];
    if (word == "sleep") {
      std::uint32_t ms = 0;
      const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (status != std::errc() || end != value.data() + value.size()) {
        usage_error("sleep takes a whole number of milliseconds, not \"" + value + "\"");
      }
      steps.emplace_back(SleepStep{std::chrono::milliseconds(ms)});
      continue;
    }
    auto arguments = velko::parse_record(value);
    if (!arguments) usage_error("the arguments of " + word + " are not JSON: " + arguments.error());
    steps.emplace_back(CommandStep{word, std::move(*arguments)});
  }
  if (steps.empty()) usage_error("--sequence needs at least one step");
  return steps;
}

// Gives the window layer the scenario's monitors and cursor and an overlay
// window covering the first monitor.
void apply_scenario(velko::SimulatedDesktop& desktop, velko::MemoryWindowLayer& windows) {
  const auto monitors = desktop.window_monitors();
  windows.set_monitors(monitors);
  windows.set_cursor(desktop.cursor_position());
  velko::MemoryWindowState overlay;
  if (!monitors.empty()) {
    overlay.position = monitors.front().position;
    overlay.size = monitors.front().size;
    overlay.scale = monitors.front().scale;
  }
  windows.add_window("overlay", overlay);
}

struct Scenario {
  std::shared_ptr<velko::SimulatedDesktop> desktop;
  std::shared_ptr<velko::SimulatedMedia> media;
};

// The system's services; with a scenario, its simulated desktop and media
// instead of the display and the players.
velko::Platform harness_platform(const Scenario& scenario) {
  velko::Platform platform = velko::system_platform();
  if (scenario.desktop) platform.desktop = std::make_shared<velko::DesktopConnection>(scenario.desktop->backend());
  if (scenario.media) platform.media = std::make_shared<velko::MediaConnection>(scenario.media->backend());
  return platform;
}

class Harness {
 public:
  explicit Harness(const Scenario& scenario)
      : desktop_(scenario.desktop), media_(scenario.media), platform_(harness_platform(scenario)) {
    using namespace velko;
    application_.on_event([this](const EmittedEvent& event) {
      std::lock_guard lock(output_mutex_);
      std::cerr << "event " << event.name << " " << event.payload.value_or("null") << "\n";
    });
    application_.memory_windows().add_window("overlay");
    application_.memory_windows().add_window("settings");
    register_core_states(application_.states());
    application_.states().manage(std::make_shared<SettingsState>(load_settings(application_)));
    if (desktop_) apply_scenario(*desktop_, application_.memory_windows());
  }

  // The simulated desktop's injection log and count of accessibility calls,
  // when there is one.
  void print_injection_log() {
    if (!desktop_) return;
    std::lock_guard lock(output_mutex_);
    for (const auto& line : desktop_->log_lines()) std::cerr << "injection " << line << "\n";
    std::cerr << "accessibility-calls " << desktop_->inspection().accessibility_calls() << "\n";
    if (media_)
      for (const auto& line : media_->log_lines()) std::cerr << line << "\n";
  }

  Answer call(const std::string& name, velko::Record arguments) {
    using namespace velko;
    struct Shared {
      std::mutex mutex;
      bool answered = false;
      bool resolved = false;
      std::string text;
    };
    auto shared = std::make_shared<Shared>();
    Responder responder([this, shared](bool ok, std::string text) {
      {
        std::lock_guard lock(shared->mutex);
        shared->answered = true;
        shared->resolved = ok;
        shared->text = std::move(text);
      }
      application_.ui().post([] {});  // wakes the loop
    });
    if (!dispatch_command(table_, application_, CommandCall{name, std::move(arguments), false, "overlay", responder})) {
      return Answer{false, false, command_not_found_text(name)};
    }
    application_.loop().run_until(
        [&] {
          std::lock_guard lock(shared->mutex);
          return shared->answered;
        },
        std::chrono::hours(1));
    std::lock_guard lock(shared->mutex);
    if (shared->resolved) return Answer{true, true, shared->text};
    // Rejections carry a JSON value; the pages' error texts are JSON strings.
    auto value = parse_record(shared->text);
    return Answer{true, false, value && value->is_string() ? value->get<std::string>() : shared->text};
  }

  // Waits while still running what the loop is handed (answers, events).
  void pause(std::chrono::milliseconds duration) {
    application_.loop().run_until([] { return false; }, duration);
  }

  std::mutex& output_mutex() { return output_mutex_; }

 private:
  std::shared_ptr<velko::SimulatedDesktop> desktop_;
  std::shared_ptr<velko::SimulatedMedia> media_;
  velko::Platform platform_;
  velko::HeadlessApp application_{platform_.app_paths(velko::kAppIdentifier), platform_};
  std::mutex output_mutex_;
  velko::CommandTable table_ = velko::build_command_table();
};

[[noreturn]] void run_sequence(const std::vector<Step>& steps, const Scenario& scenario) {
  Harness harness(scenario);
  bool failed = false;
  for (const Step& step : steps) {
    if (const auto* sleep = std::get_if<SleepStep>(&step)) {
      harness.pause(sleep->duration);
      continue;
    }
    const auto& command = std::get<CommandStep>(step);
    const Answer answer = harness.call(command.name, command.arguments);
    failed = failed || !answer.resolved;
    std::lock_guard lock(harness.output_mutex());
    if (answer.resolved) {
      std::cout << "{\"ok\":" << answer.text << "}\n";
    } else {
      velko::Record line = velko::Record::object();
      line["error"] = answer.text;
      std::cout << velko::to_compact(line) << "\n";
    }
    std::cout.flush();
  }
  harness.print_injection_log();
  finish(failed ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velko;
  Scenario scenario;
  if (argc >= 3 && std::string(argv[1]) == "--scenario") {
    auto loaded = load_scenario_file(argv[2]);
    auto media = load_media_scenario_file(argv[2]);
    if (!loaded || !media) {
      std::cerr << "error: " << (loaded ? media.error() : loaded.error()) << "\n";
      finish(1);
    }
    scenario.desktop = std::move(*loaded);
    scenario.media = std::move(*media);
    // The options after the scenario read as if it were not there.
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc >= 2 && std::string(argv[1]) == "--sequence") run_sequence(parse_sequence(argc, argv), scenario);
  if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help") {
    std::cerr << kUsage;
    finish(argc >= 2 && std::string(argv[1]) == "--help" ? 0 : 2);
  }
  const std::string name = argv[1];
  const std::string arguments_text = argc == 3 ? argv[2] : "{}";
  auto arguments = parse_record(arguments_text);
  if (!arguments) {
    std::cerr << "error: the arguments are not JSON: " << arguments.error() << "\n";
    finish(1);
  }

  Harness harness(scenario);
  const Answer answer = harness.call(name, std::move(*arguments));
  if (answer.resolved) {
    std::cout << answer.text << "\n";
    std::cout.flush();
    harness.print_injection_log();
    finish(0);
  }
  harness.print_injection_log();
  std::lock_guard output_lock(harness.output_mutex());
  std::cerr << "error: " << answer.text << "\n";
  finish(1);
}
