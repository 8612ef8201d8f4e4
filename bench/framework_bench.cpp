// The framework's costs: bridge round trips (page -> core -> page) over 1000
// calls, process start to the first page loaded, and the memory of the
// program with its web engine processes (overlay alone, then four windows).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "framework/application.hpp"
#include "process_stats.hpp"

namespace velko {
AssetTable framework_bench_pages();
}

namespace {

using SteadyClock = std::chrono::steady_clock;
// Set during static initialisation, before main, so the first-page figure includes all the setup
// done in main.
const SteadyClock::time_point g_start = SteadyClock::now();

// Sums over the process tree. RSS counts a shared page in full in each process, while PSS divides
// it among its users: 20 MiB shared by four processes adds 80 to RSS but 20 to PSS.
struct Memory {
  double rss_kib = 0;
  double pss_kib = 0;
  std::size_t processes = 0;
};

Memory measure_memory() {
  Memory total;
  for (int pid : velko::bench::process_tree()) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value = 0;
    std::string unit;
    bool any = false;
    // Reads word by word, so numbers, units and the header pass through as keys that match
    // nothing. The comparison is exact, so a key such as "Pss_Anon:" is not added.
    while (rollup >> key) {
      if (key == "Rss:" || key == "Pss:") {
        rollup >> value >> unit;
        (key == "Rss:" ? total.rss_kib : total.pss_kib) += value;
        any = true;
      }
    }
    // Adds 1 only if a figure was read; a process that ended meanwhile is not counted.
    total.processes += any;
  }
  return total;
}

// Takes a copy because it sorts, and needs at least one value. Picks the nearest rank without
// interpolating: for 1000 values, 0.99 gives 989.51, so index 989.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velko;
  // Both variables must be set before the web engine starts. A platform chosen by the caller is
  // kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Chromium refuses to start as root with its sandbox on.
  if (::getuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  if (!context) return 2;
  for (auto& window : context->windows) window.url = "index.html";

  // The handlers share these two by reference, which holds because main stays in builder.run
  // meanwhile. The first load prints the start time, "report" then opens three more windows, and
  // the fourth load ends the run.
  int loaded = 0;
  bool windows_opened = false;
  CommandTable table;
  table.add(
      "echo", Mode::sync, [](Json value) { return value; }, arg<Json>("value"));
  table.add(
      "loaded", Mode::sync,
      [&](AppHandle& app) {
        if (++loaded == 1) {
          auto ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - g_start).count();
          std::printf("start to first page loaded: %.1f ms\n", ms);
        }
        // Four is the overlay plus the three windows opened by "report".
        if (windows_opened && loaded == 4) {
          Memory four = measure_memory();
          std::printf("memory, four windows: RSS %.1f MiB, PSS %.1f MiB over %zu processes\n", four.rss_kib / 1024.0,
                      four.pss_kib / 1024.0, four.processes);
          app.exit(0);
        }
      },
      injected::app);
  table.add(
      "report", Mode::sync,
      [&](AppHandle& app, std::vector<double> times) {
        std::printf("bridge round trip over %zu calls: median %.3f ms, p99 %.3f ms\n", times.size(),
                    percentile(times, 0.5), percentile(times, 0.99));
        // Measured before the other windows are requested, so the figure covers the overlay alone.
        Memory one = measure_memory();
        std::printf("memory, overlay alone: RSS %.1f MiB, PSS %.1f MiB over %zu processes\n", one.rss_kib / 1024.0,
                    one.pss_kib / 1024.0, one.processes);
        // The task may run after this handler returns, so it carries its own copy of the pointer.
        app.ui().post([&, handle = &app]() {
          // An unchecked cast: it relies on the handle belonging to the Application that
          // builder.run drives.
          auto* application = static_cast<Application*>(handle);
          windows_opened = true;
          for (const char* label : {"settings", "onboarding", "gallery"}) {
            WindowConfig config;
            config.label = label;
            config.url = "index.html";
            // Exit code 3 marks a window that could not be created, apart from 2 for the context
            // and 1 for a failed run.
            if (!application->create_window(config)) handle->exit(3);
          }
        });
      },
      injected::app, arg<std::vector<double>>("times"));

  ApplicationBuilder builder;
  // The table is passed by address and must outlive run.
  builder.commands(&table);
  auto code = builder.run(std::move(*context), framework_bench_pages(), argc, argv);
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
