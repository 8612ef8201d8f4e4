// The CSV and workbook tasks against LibreOffice, side by side in one run:
// csv_xlsx of a 1,000,000 x 10 CSV against `soffice --convert-to xlsx`, and
// xlsx_csv of the spreadsheets benchmark's 200,000 x 10 workbook against
// `soffice --convert-to csv`. Wall time and peak resident memory of each,
// every run in a child process of its own.
//
// Without soffice on the PATH only our figures are printed.
//
//   csv_bench [runs]                          (default 1 run each, best kept)
//   csv_bench --child csv_xlsx|xlsx_csv <file> (one run, used by the above)

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_run.hpp"
#include "files/csv_workbook.hpp"

namespace {

namespace fs = std::filesystem;
using velko::bench::best_of;
using velko::bench::find_on_path;
using velko::bench::Run;

constexpr int kRows = 1'000'000;

// Deterministic rows of ten fields: whole numbers, decimals with a point,
// texts out of a few, a leading-zero code, a quoted text with a comma.
void write_csv(const fs::path& path) {
  static const char* const zones[] = {"Norte", "Sur", "Este", "Oeste", "Centro", "Litoral", "Cuyo", "Patagonia"};
  static const char* const states[] = {"pagado", "pendiente", "anulado"};
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (int i = 0; i < kRows; ++i) {
    fmt::format_to(std::back_inserter(chunk), "{},Cliente {},{},2024-{:02}-{:02},{}.{:02},{},{},0{:03},\"{}, {}\",{}\n",
                   i, i, zones[i % 8], 1 + i % 12, 1 + i % 28, i % 100'000, i % 100, i % 50, states[i % 3], i % 1000,
                   zones[(i / 8) % 8], states[(i / 3) % 3], (i % 997) * 0.125);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

int child(const std::string& mode, const fs::path& file) {
  if (mode == "csv_xlsx") {
    auto made = velko::task_csv_xlsx(file);
    if (!made) std::fprintf(stderr, "csv_xlsx: %s\n", made.error().c_str());
    return made ? 0 : 1;
  }
  auto made = velko::task_xlsx_csv(file);
  if (!made) std::fprintf(stderr, "xlsx_csv: %s\n", made.error().c_str());
  return made && made->size() == 1 ? 0 : 1;
}

void print_pair(const char* ours_label, const Run& ours, const char* tool_label, const std::optional<Run>& tool) {
  fmt::print("{:<10} {:10.1f} ms  {:8.1f} MiB\n", ours_label, ours.ms, static_cast<double>(ours.peak_kib) / 1024.0);
  if (tool) {
    fmt::print("{:<10} {:10.1f} ms  {:8.1f} MiB   ours / LibreOffice {:.2f}x\n", tool_label, tool->ms,
               static_cast<double>(tool->peak_kib) / 1024.0, ours.ms / tool->ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

  const auto dir = fs::temp_directory_path() / fmt::format("velko-csv-bench-{}", ::getpid());
  fs::create_directories(dir / "ours");
  const auto csv = dir / "ours" / "datos.csv";
  const auto book = dir / "ours" / "ventas.xlsx";
  write_csv(csv);
  if (!velko::bench::run_child({VELKO_SHEETS_BENCH, "--generate", book.string()}, true).ok) {
    fmt::print(stderr, "the workbook could not be generated\n");
    return 1;
  }
  fmt::print("csv: {} rows x 10 fields, {:.1f} MB; workbook: 200,000 rows x 10 columns, {:.1f} MB\n", kRows,
             static_cast<double>(fs::file_size(csv)) / 1e6, static_cast<double>(fs::file_size(book)) / 1e6);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Each run's outputs are removed before the next, so every run writes the
  // same names.
  Run csv_xlsx{.ms = 1e300, .peak_kib = 0, .ok = true};
  Run xlsx_csv = csv_xlsx;
  for (int i = 0; i < runs; ++i) {
    const Run a = velko::bench::run_child({self, "--child", "csv_xlsx", csv.string()}, false);
    fs::remove(dir / "ours" / "datos.xlsx");
    const Run b = velko::bench::run_child({self, "--child", "xlsx_csv", book.string()}, false);
    fs::remove(dir / "ours" / "ventas.csv");
    if (!a.ok || !b.ok) {
      fmt::print(stderr, "our task failed\n");
      fs::remove_all(dir);
      return 1;
    }
    csv_xlsx.ms = std::min(csv_xlsx.ms, a.ms);
    csv_xlsx.peak_kib = std::max(csv_xlsx.peak_kib, a.peak_kib);
    xlsx_csv.ms = std::min(xlsx_csv.ms, b.ms);
    xlsx_csv.peak_kib = std::max(xlsx_csv.peak_kib, b.peak_kib);
  }

  std::optional<Run> to_xlsx, to_csv;
  if (const auto soffice = find_on_path("soffice")) {
    // A profile of its own, made by a first conversion of a small file.
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    const auto tiny = dir / "tiny.csv";
    std::ofstream(tiny) << "a,b\n1,2\n";
    (void)velko::bench::run_child(
        {*soffice, profile, "--headless", "--convert-to", "xlsx", "--outdir", (dir / "warm").string(), tiny.string()},
        true);
    to_xlsx = best_of(
        runs,
        {*soffice, profile, "--headless", "--convert-to", "xlsx", "--outdir", (dir / "lo").string(), csv.string()},
        true);
    to_csv = best_of(
        runs,
        {*soffice, profile, "--headless", "--convert-to", "csv", "--outdir", (dir / "lo").string(), book.string()},
        true);
    if (!to_xlsx->ok || !fs::exists(dir / "lo" / "datos.xlsx")) to_xlsx.reset();
    if (!to_csv->ok || !fs::exists(dir / "lo" / "ventas.csv")) to_csv.reset();
  }

  fmt::print("best of {} runs each; peak = maximum resident set of the run's process\n", runs);
  print_pair("csv_xlsx", csv_xlsx, "soffice", to_xlsx);
  print_pair("xlsx_csv", xlsx_csv, "soffice", to_csv);
  if (!to_xlsx || !to_csv) fmt::print("LibreOffice: soffice not found or failed, only our figures\n");
  fs::remove_all(dir);
  return 0;
}
