// read_file by page ranges of a 250-page PDF, one call after another as a
// person reads it, against `pdftotext -raw` of the same pages, side by side
// in one run: the report the benchmarks write, and the same report as
// LibreOffice writes it (embedded fonts, compressed streams) when it is
// installed. Each row gives, over the runs, the median and the range
// (min-max) of our time, of the tool's and of their ratio within each run,
// in milliseconds:
//   - pages 12-14 of a file never read before, the PDF helper not running
//     (fresh isolated work for each run);
//   - the same with the helper already running (another file read before);
//   - the next range, 15-17, of the file just read;
//   - the whole of a file never read before, the helper running;
//   - a search in a file after a range, then a search for another word.
// Each with a helper started for every read (as before the helper was kept
// running), then with the helper kept between reads.
//
//   pdf_ranges_bench [runs] [another helper]
//
// Runs: 21 unless given. Given the path of another build's helper
// (velko-pdf-text), its reads are timed beside ours in every run: a change
// to the helper against the build before it.
// The PDF text comes from isolated work as in the program. The figures of a
// few milliseconds move with the machine's load: on a busy machine give
// many runs and read the ratios.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "documents/document_reading.hpp"
#include "documents/pdf_fixture.hpp"
#include "platform/linux/isolated_work_linux.hpp"
#include "report_pages.hpp"

namespace {

using namespace velko::bench;

// Our helper's reads and, when given, another build's, each in its own
// isolated work.
struct Side {
  std::string name;
  std::shared_ptr<velko::IsolatedWork> work;
};

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

std::string shown(const Spread& s, int decimals) {
  return fmt::format("{:.{}f} ({:.{}f}-{:.{}f})", s.median, decimals, s.min, decimals, s.max, decimals);
}

// `prepare` readies each run and `before` each side's, untimed; then comes
// the pause a person or the model always takes between one call and the
// next, and the sides and the tool take turns, each run starting with the
// next of them, so that all see the same load.
void print_paired(std::size_t runs, const std::string& what, const std::vector<Side>& sides,
                  const std::function<void(std::size_t)>& prepare,
                  const std::function<void(velko::IsolatedWork&, std::size_t)>& before,
                  const std::function<void(velko::IsolatedWork&, std::size_t)>& ours, const std::string& tool_name,
                  const std::function<void(std::size_t)>& tool) {
  std::vector<std::vector<double>> times(sides.size());
  std::vector<std::vector<double>> ratios(sides.size());
  std::vector<double> tool_times;
  for (std::size_t i = 0; i < runs; ++i) {
    prepare(i);
    for (const auto& side : sides) before(*side.work, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> run(sides.size());
    double tool_time = 0;
    for (std::size_t turn = 0; turn <= sides.size(); ++turn) {
      const std::size_t who = (turn + i) % (sides.size() + 1);
      if (who == sides.size()) {
        tool_time = elapsed_ms([&] { tool(i); });
      } else {
        run[who] = elapsed_ms([&] { ours(*sides[who].work, i); });
      }
    }
    tool_times.push_back(tool_time);
    for (std::size_t s = 0; s < sides.size(); ++s) {
      times[s].push_back(run[s]);
      ratios[s].push_back(run[s] / tool_time);
    }
  }
  fmt::print("{} ({} runs), {}: {} ms\n", what, runs, tool_name, shown(spread_of(tool_times), 2));
  for (std::size_t s = 0; s < sides.size(); ++s) {
    fmt::print("    {:<28} {:>26} ms   ratio {}\n", sides[s].name, shown(spread_of(times[s]), 2),
               shown(spread_of(ratios[s]), 3));
  }
}

// A helper with nothing kept between reads: each read starts a helper of
// its own, as every read did before the helper was kept running.
class HelperPerRead final : public velko::IsolatedWork {
 public:
  explicit HelperPerRead(const std::filesystem::path& helper) : work_(velko::make_child_process_work(helper)) {}
  std::expected<std::string, velko::IsolationFailure> run(const std::function<std::string()>& job,
                                                          const velko::IsolationLimits& limits) override {
    return work_->run(job, limits);
  }
  std::expected<std::string, velko::IsolationFailure> run_helper(const velko::HelperJob& job,
                                                                 const velko::IsolationLimits& limits) override {
    velko::HelperJob alone = job;
    alone.document.clear();
    alone.version.clear();
    return work_->run_helper(alone, limits);
  }

 private:
  std::shared_ptr<velko::IsolatedWork> work_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::max(1UL, std::strtoul(argv[1], nullptr, 10)) : 21;
  std::vector<std::pair<std::string, std::filesystem::path>> helpers = {{"ours", velko::helper_beside_executable()}};
  if (argc > 2) helpers.emplace_back("the other helper", argv[2]);

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velko-pdf-ranges-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::size_t sink = 0;
  // Each file with a word found on one page and a line found on another.
  struct File {
    std::string name;
    std::string bytes;
    std::string word;
    std::string line;
  };
  std::vector<File> files;
  files.push_back(
      {"report", velko::testing::build_pdf(report_pages(250)), "CAPITULO 200", "Linea 44 de la pagina 199"});
  if (const auto office = office_report_pdf(dir)) {
    std::ifstream in(*office, std::ios::binary);
    files.push_back({"LibreOffice report", std::string(std::istreambuf_iterator<char>(in), {}), "CAPÍTULO 200 DEL",
                     "Línea 44 de la sección 199"});
  }
  const auto other = dir / "otro.pdf";
  std::ofstream(other, std::ios::binary) << velko::testing::build_pdf(report_pages(20));

  const auto read = [&](velko::IsolatedWork& work, const std::filesystem::path& pdf,
                        const velko::ReadFileRequest& request) {
    const auto text = velko::read_resolved_file(pdf, request, &work);
    if (!text) {
      fmt::print(stderr, "read_file {} failed: {}\n", pdf.string(), text.error());
      std::exit(1);
    }
    sink += text->size();
  };
  const velko::ReadFileRequest first_range{.path = "x", .pages = "12-14"};
  const velko::ReadFileRequest next_range{.path = "x", .pages = "15-17"};
  const velko::ReadFileRequest whole{.path = "x"};

  for (const auto& file : files) {
    // A file of its own for each run, written anew before it, so that each
    // run reads a file never read.
    std::vector<std::filesystem::path> copies;
    for (std::size_t i = 0; i < runs; ++i) copies.push_back(dir / fmt::format("informe-{}.pdf", i));
    const auto fresh_copy = [&](std::size_t i) {
      std::filesystem::remove(copies[i]);
      std::ofstream(copies[i], std::ios::binary) << file.bytes;
    };
    const velko::ReadFileRequest search{.path = "x", .search = file.word};
    const velko::ReadFileRequest other_search{.path = "x", .search = file.line};
    const auto pdftotext = [&](const std::string& pages, std::size_t i) {
      run_command(fmt::format("pdftotext -raw {} '{}' /dev/null", pages, copies[i].string()));
    };
    struct Case {
      std::string what;
      // Untimed, before the timed read: what was read before it.
      std::function<void(velko::IsolatedWork&, std::size_t)> before;
      velko::ReadFileRequest request;
      std::string tool_pages;
    };
    const auto read_other = [&](velko::IsolatedWork& work, std::size_t) { read(work, other, first_range); };
    const auto read_first = [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], first_range); };
    const auto read_search = [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], search); };
    const std::vector<Case> cases = {
        {"pages 12-14, new file, helper running", read_other, first_range, "-f 12 -l 14"},
        {"next range 15-17 of the same file", read_first, next_range, "-f 15 -l 17"},
        {"whole file, new file, helper running", read_other, whole, ""},
        {"search of the same file after a range", read_first, search, ""},
        {"another search of the same file", read_search, other_search, ""},
    };

    for (const bool kept : {false, true}) {
      const auto work_of = [&](const std::filesystem::path& helper) -> std::shared_ptr<velko::IsolatedWork> {
        if (kept) return velko::make_child_process_work(helper);
        return std::make_shared<HelperPerRead>(helper);
      };
      std::vector<Side> sides;
      for (const auto& [name, helper] : helpers) sides.push_back({name, work_of(helper)});
      fmt::print("{}, {}:\n", file.name, kept ? "helper kept" : "a helper per read");
      // A new helper for each run: none is running when the read comes.
      std::vector<Side> fresh = sides;
      print_paired(
          runs, "pages 12-14, new file, helper not running", fresh,
          [&](std::size_t i) {
            fresh_copy(i);
            for (std::size_t s = 0; s < fresh.size(); ++s) fresh[s].work = work_of(helpers[s].second);
          },
          [](velko::IsolatedWork&, std::size_t) {}, read_first, "pdftotext -raw -f 12 -l 14",
          [&](std::size_t i) { pdftotext("-f 12 -l 14", i); });
      for (const auto& c : cases) {
        print_paired(
            runs, c.what, sides, fresh_copy, c.before,
            [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], c.request); },
            fmt::format("pdftotext -raw{}{}", c.tool_pages.empty() ? " (whole)" : " ", c.tool_pages),
            [&](std::size_t i) { pdftotext(c.tool_pages, i); });
      }
    }
  }
  std::filesystem::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
