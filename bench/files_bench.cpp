// find_files and list_folder against the shell tools on synthetic trees:
//   find <home> -maxdepth 7 -iname '*needle*'   (the search's deepest reach)
//   ls -f <folder> | sort | head -100
// Both sides run in the same process run, on the same warm tree.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "files/file_search.hpp"
#include "files/folder_commands.hpp"
#include "host/headless_app.hpp"

namespace {

namespace fs = std::filesystem;

struct Trees {
  fs::path root;
  fs::path home;
  Trees() {
    std::string pattern = (fs::temp_directory_path() / "velko-files-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    home = root / "home";
    // 60,000 entries: 10 roots and other folders, each 20 folders of 300 files.
    std::size_t made = 0;
    for (auto top : {"Documents", "Downloads", "Pictures", "Music", "Videos", "Desktop", "Proyectos", "Fotos viejas",
                     "Trabajo", "Varios"}) {
      for (int d = 0; d < 20 && made < 60'000; ++d) {
        const fs::path dir = home / top / fmt::format("carpeta {}", d);
        fs::create_directories(dir);
        for (int f = 0; f < 299 && made < 60'000; ++f, ++made) {
          std::ofstream(dir / fmt::format("archivo {} de {}.txt", f, d));
        }
      }
    }
    const fs::path big = home / "grande";
    fs::create_directories(big);
    for (int i = 0; i < 100'000; ++i) std::ofstream(big / fmt::format("entrada-{:06}", (i * 7919) % 100'000));
  }
  ~Trees() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

Trees& trees() {
  static Trees t;
  return t;
}

velko::HeadlessApp& app() {
  static velko::HeadlessApp a = [] {
    velko::AppPaths paths;
    paths.home_dir = trees().home;
    paths.temp_dir = trees().root;
    return velko::HeadlessApp(paths);
  }();
  return a;
}

void run_shell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("the shell command failed");
  }
}

void BM_find_files(benchmark::State& state) {
  // A word no name holds, so the walk runs until its entry limit.
  for (auto _ : state) benchmark::DoNotOptimize(velko::find_files(app(), "aguja"));
}
void BM_find_command(benchmark::State& state) {
  run_shell(state, fmt::format("find '{}' -maxdepth 7 -iname '*aguja*' >/dev/null", trees().home.string()));
}
void BM_list_folder(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velko::list_folder(app(), "grande"));
}
void BM_ls_sort_head(benchmark::State& state) {
  run_shell(state, fmt::format("ls -f '{}' | sort | head -100 >/dev/null", (trees().home / "grande").string()));
}

BENCHMARK(BM_find_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_folder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ls_sort_head)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  trees();  // built before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
