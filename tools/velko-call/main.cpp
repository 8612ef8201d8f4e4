// velko-call: runs one command of the core by name, without windows.
//
//   velko-call <command> ['<json arguments>']
//
// Prints the JSON result on standard output and exits 0, or "error: <text>"
// on standard error and exits 1. Events emitted during the call are written
// to standard error as "event <name> <payload>" lines.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <unistd.h>

#include "app/headless_app.hpp"
#include "app/managed_states.hpp"
#include "app/settings.hpp"
#include "commands/all_commands.hpp"
#include "commands/dispatcher.hpp"

namespace {

constexpr char kUsage[] =
    "usage: velko-call <command> ['<json arguments>']\n"
    "  Runs one command with a JSON object of arguments (default {}).\n"
    "  Result: JSON on standard output, exit 0; or \"error: <text>\" on standard error, exit 1.\n"
    "  Events: \"event <name> <payload>\" lines on standard error.\n";

[[noreturn]] void finish(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Detached watcher threads may still run; they are never joined.
  ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velko;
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

  HeadlessApp application;
  std::mutex output_mutex;
  application.on_event([&](const EmittedEvent& event) {
    std::lock_guard lock(output_mutex);
    std::cerr << "event " << event.name << " " << event.payload.value_or("null") << "\n";
  });
  application.memory_windows().add_window("overlay");
  application.memory_windows().add_window("settings");
  application.states().manage(std::make_shared<OverlayPinned>());
  application.states().manage(std::make_shared<RecorderState>());
  application.states().manage(std::make_shared<DroppedPaths>());
  application.states().manage(std::make_shared<SettingsState>(load_settings(application)));

  const CommandTable table = build_command_table();

  std::mutex answer_mutex;
  bool answered = false;
  bool resolved = false;
  std::string answer;
  Responder responder([&](bool ok, std::string text) {
    {
      std::lock_guard lock(answer_mutex);
      answered = true;
      resolved = ok;
      answer = std::move(text);
    }
    application.ui().post([] {});  // wakes the loop
  });

  const bool handled = dispatch_command(table, application, CommandCall{name, std::move(*arguments), false, "overlay", responder});
  if (!handled) {
    std::cerr << "error: " << command_not_found_text(name) << "\n";
    finish(1);
  }
  application.loop().run_until(
      [&] {
        std::lock_guard lock(answer_mutex);
        return answered;
      },
      std::chrono::hours(1));

  std::lock_guard lock(answer_mutex);
  if (resolved) {
    std::cout << answer << "\n";
    finish(0);
  }
  // Rejections carry a JSON value; the pages' error texts are JSON strings.
  auto value = parse_record(answer);
  const std::string text = value && value->is_string() ? value->get<std::string>() : answer;
  std::lock_guard output_lock(output_mutex);
  std::cerr << "error: " << text << "\n";
  finish(1);
}
