/*
 * Surrounds a HeadlessApp with what a start-up test must control and later inspect.
 * TemporaryFolder gives a root on disk, paths_under lays the application's folders out below it,
 * and platform_on puts the test's clock into the simulated platform. FakeStartupServices logs
 * set-up's calls and keeps its listeners, so a link launch calls back synchronously. Thread bodies
 * handed to recording_runtime land in RecordedThreads, where a test finds one by name and runs it
 * itself. event_lines then turns the emitted events into strings to compare.
 */
#pragma once
// A headless application on a temporary config folder, fake framework
// services and a runtime that records the threads instead of starting them.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "host/headless_app.hpp"
#include "platform/sim/clock_sim.hpp"
#include "platform/sim/key_state_sim.hpp"
#include "shell/startup.hpp"

namespace velko::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-shell-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path file(const std::string& name, const std::string& bytes = "x") const {
    auto path = root_ / name;
    // Lets `name` carry subfolders, as in "config/com.tarvin.app/ajustes.json".
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::filesystem::path root_;
};

// The deep-link service as the framework behaves: a launch with exactly one
// further argument that is a link raises "deep-link://new-url".
class FakeStartupServices final : public StartupServices {
 public:
  Status enable_autostart() override {
    // Logged before the error is returned, so failed attempts count too.
    log.push_back("enable autostart");
    if (autostart_error) return std::unexpected(*autostart_error);
    return {};
  }
  Status register_url_schemes() override {
    log.push_back("register schemes");
    return {};
  }
  void listen(std::string event, Listener listener) override {
    log.push_back("listen " + event);
    listeners[event] = std::move(listener);
  }
  std::optional<std::vector<std::string>> current_links() override { return links; }
  void handle_link_arguments(const std::vector<std::string>& launch) override {
    if (launch.size() != 2 || !launch[1].starts_with("tarvin://")) return;
    auto canonical = canonical_url(launch[1]);
    if (!canonical) return;
    if (auto it = listeners.find("deep-link://new-url"); it != listeners.end()) it->second("[\"" + *canonical + "\"]");
  }
  // The canonical form lower-cases the host, like a URL parser does.
  std::optional<std::string> canonical_url(std::string_view url) override {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    auto host_start = scheme_end + 3;
    auto host_end = url.find('/', host_start);
    if (host_end == std::string_view::npos) host_end = url.size();
    return std::string(url.substr(0, host_start)) + ascii_lower(url.substr(host_start, host_end - host_start)) +
           std::string(url.substr(host_end));
  }
  std::vector<std::string> process_arguments() override { return arguments; }

  std::vector<std::string> log;
  std::optional<std::string> autostart_error;
  std::optional<std::vector<std::string>> links = std::vector<std::string>{};
  std::vector<std::string> arguments{"/usr/bin/tarvin"};
  std::map<std::string, Listener> listeners;
};

struct RecordedThreads {
  std::vector<std::pair<std::string, std::function<void()>>> started;
  std::vector<std::string> errors;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, body] : started) out.push_back(name);
    return out;
  }
  // An unknown name gives an empty function, which tests compare with nullptr to show that a
  // thread was not requested.
  std::function<void()> body(const std::string& name) const {
    for (const auto& [n, b] : started)
      if (n == name) return b;
    return nullptr;
  }
};

inline ShellRuntime recording_runtime(RecordedThreads& threads) {
  ShellRuntime runtime;
  // Holds `threads` by reference, so it must outlive the runtime and its copies.
  runtime.spawn = [&threads](std::string name, std::function<void()> body) {
    threads.started.emplace_back(std::move(name), std::move(body));
  };
  runtime.print_error = [&threads](const std::string& line) { threads.errors.push_back(line); };
  return runtime;
}

// The simulated platform on the given clock.
inline Platform platform_on(std::shared_ptr<Clock> clock) {
  Platform platform = simulated_platform();
  platform.clock = std::move(clock);
  return platform;
}

inline AppPaths paths_under(const std::filesystem::path& root) {
  AppPaths paths;
  paths.home_dir = root / "home";
  paths.config_dir = root / "config" / "com.tarvin.app";
  paths.data_dir = root / "data" / "com.tarvin.app";
  paths.local_data_dir = paths.data_dir;
  paths.temp_dir = root / "tmp";
  return paths;
}

// A 2x1 icon: one pixel of the default cursor blue, one white.
inline RgbaImage small_icon() { return RgbaImage{2, 1, {0x1f, 0x6f, 0xe0, 0xff, 255, 255, 255, 128}}; }

// Events as "target name payload" lines.
inline std::vector<std::string> event_lines(const HeadlessApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    // An event without a target shows as "*", and one without a payload ends at its name.
    std::string line = (e.target.empty() ? "*" : e.target) + " " + e.name;
    if (e.payload) line += " " + *e.payload;
    out.push_back(line);
  }
  return out;
}

}  // namespace velko::testing
