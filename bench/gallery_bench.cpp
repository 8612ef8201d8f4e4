// list_saved over 300 stored items of about 150 KB each (a generated image
// of ~130 KB and a thumbnail of ~20 KB, both data URLs), reply text
// included, against jq picking the same five keys from the same files:
//   jq -c '{id,title,kind,createdAt,thumbnail}' <folder>/*.json
// Both sides run in the same process run, on the same warm files.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "dispatch/command_table.hpp"
#include "gallery/gallery_commands.hpp"
#include "host/headless_app.hpp"

namespace {

namespace fs = std::filesystem;

std::string data_url(std::mt19937_64& random, std::size_t bytes) {
  std::string raw(bytes, '\0');
  for (char& c : raw) c = static_cast<char>(random());
  return "data:image/png;base64," + velko::base64_encode(raw);
}

struct Items {
  fs::path root;
  fs::path folder;
  Items() {
    std::string pattern = (fs::temp_directory_path() / "velko-gallery-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    folder = root / "data" / "guardados";
    fs::create_directories(folder);
    std::mt19937_64 random(7);
    for (int i = 0; i < 300; ++i) {
      const std::string id = std::to_string(1'700'000'000'000 + i * 1'000);
      velko::Record item = velko::Record::object();
      item["image"] = data_url(random, 97'000);
      item["kind"] = "render";
      item["labels"] = velko::Record::array({velko::Record{{"text", "techo"}, {"x", 0.25}, {"y", 0.5}}});
      item["title"] = fmt::format("Casa {}", i);
      const std::string text =
          fmt::format(R"({{"id":"{}","title":"Casa {}","kind":"render","createdAt":{},"thumbnail":"{}","item":{}}})",
                      id, i, std::stoull(id) / 1000, data_url(random, 15'000), velko::to_compact(item));
      if (!velko::write_new_file(folder / (id + ".json"), text)) std::abort();
    }
  }
  ~Items() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

Items& items() {
  static Items i;
  return i;
}

velko::HeadlessApp& app() {
  static velko::HeadlessApp a = [] {
    velko::AppPaths paths;
    paths.data_dir = items().root / "data";
    return velko::HeadlessApp(paths);
  }();
  return a;
}

void BM_list_saved(benchmark::State& state) {
  for (auto _ : state) {
    auto listed = velko::list_saved(app());
    if (!listed || listed->size() != 300) state.SkipWithError("list_saved did not list the 300 items");
    // The reply text the command layer sends.
    benchmark::DoNotOptimize(velko::reply_text(*listed));
  }
}
void BM_jq_summaries(benchmark::State& state) {
  const std::string command =
      fmt::format("jq -c '{{id,title,kind,createdAt,thumbnail}}' '{}'/*.json >/dev/null", items().folder.string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
  }
}

BENCHMARK(BM_list_saved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jq_summaries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  items();  // written before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
