// read_file by page ranges of a 250-page PDF, one call after another as a
// person reads it, against `pdftotext -raw -f -l` of the same pages, side by
// side in one run. Each figure is the median of paired runs (ours, then the
// tool's), in milliseconds:
//   - pages 12-14 of a file never read before, the PDF helper not running
//     (fresh isolated work for each run);
//   - the same with the helper already running (another file read before);
//   - the next range, 15-17, of the file just read;
//   - a search in that file, then a search for another word in it.
// Each with a helper started for every read (as before the helper was kept
// running), then with the helper kept between reads.
// The PDF text comes from isolated work as in the program. Run it on a
// quiet machine: figures of a few milliseconds move with the load.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// `before` prepares each run, untimed, and is followed by the pause a
// person or the model always takes between one call and the next; then
// ours and the tool's alternate, so both see the same load.
Paired paired_medians(std::size_t runs, const std::function<void(std::size_t)>& before,
                      const std::function<void(std::size_t)>& ours, const std::function<void(std::size_t)>& tool) {
  std::vector<double> a;
  std::vector<double> b;
  for (std::size_t i = 0; i < runs; ++i) {
    before(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a.push_back(elapsed_ms([&] { ours(i); }));
    b.push_back(elapsed_ms([&] { tool(i); }));
  }
  return {median(a), median(b)};
}

void print_row(std::string_view what, const Paired& p, std::string_view tool) {
  fmt::print("{:<44} {:8.2f} ms   {:<30} {:8.2f} ms   ratio {:.3f}\n", what, p.ours, tool, p.tool, p.ours / p.tool);
}

// Today's helper with nothing kept between reads: each read starts a helper
// of its own, as every read did before the helper was kept running.
class HelperPerRead final : public velko::IsolatedWork {
 public:
  HelperPerRead() : work_(velko::make_child_process_work()) {}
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

int main() {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velko-pdf-ranges-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::size_t runs = 21;
  std::size_t sink = 0;

  // A file of its own for each run, written anew before it, so that each
  // run reads a file never read.
  const std::string bytes = velko::testing::build_pdf(report_pages(250));
  std::vector<std::filesystem::path> copies;
  for (std::size_t i = 0; i < runs; ++i) copies.push_back(dir / fmt::format("informe-{}.pdf", i));
  const auto fresh_copy = [&](std::size_t i) {
    std::filesystem::remove(copies[i]);
    std::ofstream(copies[i], std::ios::binary) << bytes;
  };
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
  const auto pdftotext = [&](const std::filesystem::path& pdf, int first, int last) {
    run_command(fmt::format("pdftotext -raw -f {} -l {} '{}' /dev/null", first, last, pdf.string()));
  };
  const auto pdftotext_whole = [&](const std::filesystem::path& pdf) {
    run_command(fmt::format("pdftotext -raw '{}' /dev/null", pdf.string()));
  };
  const velko::ReadFileRequest first_range{.path = "x", .pages = "12-14"};
  const velko::ReadFileRequest next_range{.path = "x", .pages = "15-17"};
  const velko::ReadFileRequest search{.path = "x", .search = "CAPITULO 200"};
  const velko::ReadFileRequest other_search{.path = "x", .search = "Linea 44 de la pagina 199"};

  struct Case {
    std::string what;
    // Untimed, before the timed read: what was read before it.
    std::function<void(velko::IsolatedWork&, std::size_t)> before;
    std::function<void(velko::IsolatedWork&, std::size_t)> ours;
    std::string tool_name;
    std::function<void(std::size_t)> tool;
  };
  const std::vector<Case> cases = {
      {"pages 12-14, new file, helper running",
       [&](velko::IsolatedWork& work, std::size_t) { read(work, other, first_range); },
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], first_range); },
       "pdftotext -raw -f 12 -l 14", [&](std::size_t i) { pdftotext(copies[i], 12, 14); }},
      {"next range 15-17 of the same file",
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], first_range); },
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], next_range); },
       "pdftotext -raw -f 15 -l 17", [&](std::size_t i) { pdftotext(copies[i], 15, 17); }},
      {"search of the same file after a range",
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], first_range); },
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], search); }, "pdftotext -raw (whole)",
       [&](std::size_t i) { pdftotext_whole(copies[i]); }},
      {"another search of the same file",
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], search); },
       [&](velko::IsolatedWork& work, std::size_t i) { read(work, copies[i], other_search); }, "pdftotext -raw (whole)",
       [&](std::size_t i) { pdftotext_whole(copies[i]); }},
  };

  HelperPerRead per_read;
  const auto kept = velko::make_child_process_work();
  for (const auto& [label, work] : std::vector<std::pair<std::string, velko::IsolatedWork*>>{
           {"a helper per read", &per_read}, {"helper kept", kept.get()}}) {
    fmt::print("{}:\n", label);
    {
      // A new helper for each run: none is running when the read comes.
      std::shared_ptr<velko::IsolatedWork> fresh;
      print_row("pages 12-14, new file, helper not running",
                paired_medians(
                    runs,
                    [&](std::size_t i) {
                      fresh_copy(i);
                      fresh = work == &per_read
                                  ? std::shared_ptr<velko::IsolatedWork>(std::make_shared<HelperPerRead>())
                                  : velko::make_child_process_work();
                    },
                    [&](std::size_t i) { read(*fresh, copies[i], first_range); },
                    [&](std::size_t i) { pdftotext(copies[i], 12, 14); }),
                "pdftotext -raw -f 12 -l 14");
    }
    for (const auto& c : cases) {
      print_row(c.what,
                paired_medians(
                    runs,
                    [&](std::size_t i) {
                      fresh_copy(i);
                      c.before(*work, i);
                    },
                    [&](std::size_t i) { c.ours(*work, i); }, c.tool),
                c.tool_name);
    }
  }
  std::filesystem::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
