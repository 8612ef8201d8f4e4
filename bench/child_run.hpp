#pragma once
// Runs of one program in a child process of its own, so that the peak
// resident memory measured is that run's alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velko::bench {

struct Run {
  double ms = 0.0;
  long peak_kib = 0;  // ru_maxrss of the child and the children it waited for
  bool ok = false;
};

// Runs argv in a child and waits for it with its resource usage.
inline Run run_child(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);  // or the child inherits what is still buffered
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (quiet) {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return {.ms = elapsed.count(), .peak_kib = usage.ru_maxrss, .ok = WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

inline Run best_of(int runs, const std::vector<std::string>& argv, bool quiet) {
  Run best{.ms = 1e300, .peak_kib = 0, .ok = true};
  for (int i = 0; i < runs; ++i) {
    const Run run = run_child(argv, quiet);
    if (!run.ok) return run;
    best.ms = std::min(best.ms, run.ms);
    best.peak_kib = std::max(best.peak_kib, run.peak_kib);
  }
  return best;
}

// The median time of several runs and the highest peak among them.
inline Run median_of(int runs, const std::vector<std::string>& argv, bool quiet) {
  std::vector<double> times;
  Run out{.ms = 0.0, .peak_kib = 0, .ok = true};
  for (int i = 0; i < runs; ++i) {
    const Run run = run_child(argv, quiet);
    if (!run.ok) return run;
    times.push_back(run.ms);
    out.peak_kib = std::max(out.peak_kib, run.peak_kib);
  }
  std::sort(times.begin(), times.end());
  out.ms = times[times.size() / 2];
  return out;
}

inline std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    auto end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    const auto candidate = std::filesystem::path(all.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace velko::bench
