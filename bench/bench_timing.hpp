#pragma once
// Timing shared by the benchmarks that run outside tools beside our code.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace velko::bench {

// The fastest of `runs` runs of `work`, in milliseconds; `after` runs after
// each one, untimed (to remove what the run made).
inline double best_of(
    int runs, const std::function<void()>& work, const std::function<void()>& after = [] {}) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
    after();
  }
  return best;
}

// Runs a shell command; a failure ends the benchmark.
inline void run_command(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace velko::bench
