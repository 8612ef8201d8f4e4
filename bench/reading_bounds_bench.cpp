// Peak memory and time of read_file (and image_for_view) through velko-call
// on the crafted files of tests/support/crafted_files.hpp and on the sheets
// benchmark's 200,000-row workbook, for this build and, side by side, for
// another build of velko-call (the one before the reading bounds).
//
//   reading_bounds_bench <velko-call> [<velko-call before>] [runs]
//
// Each run is a child of its own, measured with wait4 (its peak resident
// memory includes the children it waited for). A run of the other build is
// held to 4 GiB of address space and 90 s, so that one that would take the
// machine fails at the cap instead: its figure then reads "cap" or "90 s+".

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/child_run.hpp"
#include "support/crafted_files.hpp"

namespace {

namespace fs = std::filesystem;
using velko::testing::ChildRun;

constexpr unsigned kGuardSeconds = 90;
constexpr std::size_t kMemoryCap = std::size_t{4} << 30;

using velko::testing::CraftedHome;

std::string figure(const ChildRun& run) {
  if (run.signal == SIGALRM) return fmt::format("{:>9} {:>9}", "-", "90 s+");
  const bool failed = run.signal != 0 || (run.exit_code != 0 && run.exit_code != 1) ||
                      (run.exit_code == 1 && run.err.find("bad_alloc") != std::string::npos);
  const std::string mib = failed && run.peak_kib * 1024 >= static_cast<long>(kMemoryCap) * 9 / 10
                              ? std::string("cap")
                              : fmt::format("{:.0f}", static_cast<double>(run.peak_kib) / 1024.0);
  return fmt::format("{:>6} MiB {:>7.2f} s{}", mib, run.seconds, failed ? " (aborted)" : "");
}

ChildRun best_of(int runs, const std::vector<std::string>& argv, const CraftedHome& home, std::size_t cap) {
  ChildRun best;
  for (int i = 0; i < runs; ++i) {
    ChildRun run = velko::testing::run_child(argv, home.environment(), kGuardSeconds, cap);
    if (i == 0 || run.seconds < best.seconds) {
      const long peak = std::max(best.peak_kib, run.peak_kib);
      best = std::move(run);
      best.peak_kib = peak;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reading_bounds_bench <velko-call> [<velko-call before>] [runs]\n");
    return 2;
  }
  const std::string after = argv[1];
  const std::optional<std::string> before = argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  CraftedHome home;

  fmt::print("{:<52} {:>24} {:>24}\n", "read through velko-call", "this build", before ? "before" : "");
  // The sheets benchmark's workbook first: the budget must not slow it.
  const fs::path workbook = home.home() / "ventas.xlsx";
  (void)velko::testing::run_child({SHEETS_BENCH, "--generate", workbook.string()}, {}, kGuardSeconds);
  const std::vector<std::string> read_workbook = {"read_file", fmt::format(R"({{"path":"{}"}})", workbook.string())};
  {
    // The two builds take turns, so a change of the machine's load weighs on both alike.
    std::vector<std::string> ours{after};
    ours.insert(ours.end(), read_workbook.begin(), read_workbook.end());
    std::vector<std::string> theirs;
    if (before) {
      theirs.push_back(*before);
      theirs.insert(theirs.end(), read_workbook.begin(), read_workbook.end());
    }
    ChildRun now, then;
    for (int i = 0; i < runs; ++i) {
      const ChildRun a = best_of(1, ours, home, 0);
      if (i == 0 || a.seconds < now.seconds) now = a;
      if (!before) continue;
      const ChildRun b = best_of(1, theirs, home, kMemoryCap);
      if (i == 0 || b.seconds < then.seconds) then = b;
    }
    std::string line = fmt::format("{:<52} {:>24}", "200,000-row workbook (best of runs)", figure(now));
    if (before) {
      line += fmt::format(" {:>24}   time {:+.1f} %", figure(then), (now.seconds / then.seconds - 1.0) * 100.0);
    }
    fmt::print("{}\n", line);
    std::fflush(stdout);
  }
  fs::remove(workbook);

  for (const auto& crafted : velko::testing::crafted_cases()) {
    const fs::path file = home.home() / crafted.file;
    if (!crafted.file.empty()) std::ofstream(file, std::ios::binary) << crafted.make();
    const std::string arguments = velko::testing::with_file(crafted.arguments, file);
    const ChildRun now = best_of(1, {after, crafted.command, arguments}, home, 0);
    std::string line = fmt::format("{:<52} {:>24}", crafted.name, figure(now));
    if (before)
      line += fmt::format(" {:>24}", figure(best_of(1, {*before, crafted.command, arguments}, home, kMemoryCap)));
    fmt::print("{}\n", line);
    if (!crafted.file.empty()) fs::remove(file);
  }
  return 0;
}
