// The floors under the program's idle CPU: the bare web engine showing an
// empty transparent page over the whole screen, and the same page with the
// 60 Hz "cursor-moved" stream delivered to it and nothing else. Prints the
// CPU of this process and its engine helpers over the measured seconds.
//
//   tests/support/with-xvfb -- idle_floor_bench empty|stream [seconds, default 60]

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "framework/application.hpp"
#include "process_stats.hpp"

namespace velko {
AssetTable idle_floor_bench_pages();
}

namespace {

using namespace std::chrono_literals;

// The Xvfb serving the display (tests/support/with-xvfb starts it beside
// this benchmark, a child of one of its ancestors), else 0: its share of the
// idle cost is counted too.
int x_server_pid() {
  std::set<int> ancestors;
  for (int pid = ::getpid(); pid > 1;) {
    ancestors.insert(pid);
    const auto found = velko::bench::process_stat(pid);
    if (!found) break;
    pid = found->parent;
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  int server = 0;
  while (dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const auto found = velko::bench::process_stat(pid);
    if (found && found->name == "Xvfb" && ancestors.contains(found->parent)) server = pid;
  }
  ::closedir(proc);
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velko;
  const std::string mode = argc > 1 ? argv[1] : "";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  if ((mode != "empty" && mode != "stream") || seconds <= 0) {
    std::fprintf(stderr, "usage: idle_floor_bench empty|stream [seconds]\n");
    return 2;
  }
  if (::getuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  if (!context) return 2;
  std::erase_if(context->windows, [](const WindowConfig& window) { return window.label != "overlay"; });
  if (context->windows.empty()) return 2;
  context->windows.front().url = "index.html";

  std::thread measuring;
  CommandTable table;
  table.add(
      "loaded", Mode::sync,
      [&](AppHandle& app) {
        // Over the first monitor, as the tracker places the overlay.
        auto overlay = app.windows().window("overlay");
        const auto monitors = app.windows().monitors();
        if (overlay && !monitors.empty()) {
          (void)overlay->set_position(monitors.front().position);
          (void)overlay->set_size(monitors.front().size);
        }
        // A page loaded again (the engine may reload it) starts nothing more.
        if (measuring.joinable()) return;
        measuring = std::thread([&app, &mode, seconds] {
          const auto payload = R"({"x":200,"y":100,"mx":0,"my":0,"down":false})";
          const auto tick_every = mode == "stream" ? 16ms : 250ms;
          auto next = std::chrono::steady_clock::now();
          auto tick_until = [&](std::chrono::steady_clock::time_point end) {
            while (std::chrono::steady_clock::now() < end) {
              if (mode == "stream") (void)app.emit_to("overlay", "cursor-moved", payload);
              next += tick_every;
              std::this_thread::sleep_until(next);
            }
          };
          // Past the page's load and the engine's first seconds.
          tick_until(std::chrono::steady_clock::now() + 10s);
          const auto pids = velko::bench::process_tree();
          const std::set<int> server{x_server_pid()};
          const long long before = velko::bench::cpu_ticks(pids);
          const long long server_before = velko::bench::cpu_ticks(server);
          const auto started = std::chrono::steady_clock::now();
          tick_until(started + std::chrono::seconds(seconds));
          const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
          const double used = static_cast<double>(velko::bench::cpu_ticks(pids) - before) / tick;
          const double served = static_cast<double>(velko::bench::cpu_ticks(server) - server_before) / tick;
          const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          std::printf(
              "empty page%s: idle CPU over %.1f s, %zu processes: %.2f %% of one core (%.2f s); X server (pid %d) %.2f "
              "%%\n",
              mode == "stream" ? " with the 60 Hz cursor-moved stream" : "", elapsed, pids.size(),
              100.0 * used / elapsed, used, *server.begin(), 100.0 * served / elapsed);
          std::fflush(stdout);
          app.exit(0);
        });
      },
      injected::app);

  ApplicationBuilder builder;
  builder.commands(&table);
  auto code = builder.run(std::move(*context), idle_floor_bench_pages(), argc, argv);
  if (measuring.joinable()) measuring.join();
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
