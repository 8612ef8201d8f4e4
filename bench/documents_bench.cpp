// read_file on a 250-page PDF, whole and pages "12-14", against
// `pdftotext -raw` of the same pages, and on a docx with about 10 MB of
// document XML against `unzip -p ... | wc -c`, side by side in one run. The
// PDF text comes from isolated work as in the program. Each figure is the
// median of paired runs (ours, then the tool's), in milliseconds. The peak
// memory of a range read is measured in a forked child for PDFs of growing
// page counts. The helper program that reads PDF text is also timed against
// the library run in a forked copy of this process, as it once ran.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_timing.hpp"
#include "common/zip/zip_fixture.hpp"
#include "documents/document_reading.hpp"
#include "documents/pdf_fixture.hpp"
#include "platform/linux/isolated_work_linux.hpp"
#include "report_pages.hpp"

namespace {

using namespace velko::bench;

// Ours and the tool's alternately, so both see the same load.
Paired paired_medians(int runs, const std::function<void()>& ours, const std::function<void()>& tool) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(elapsed_ms(ours));
    b.push_back(elapsed_ms(tool));
  }
  return {median(a), median(b)};
}

void print_row(std::string_view what, const Paired& p, std::string_view tool) {
  fmt::print("{:<34} {:8.1f} ms   {:<32} {:8.1f} ms   ratio {:.2f}\n", what, p.ours, tool, p.tool, p.ours / p.tool);
}

// Peak resident memory of one read in a forked child, in MiB.
double peak_mib_of(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The PDF library in a forked copy of this process, for comparison: every
// job runs as a plain job of the forked child.
class ForkedCopy final : public velko::IsolatedWork {
 public:
  explicit ForkedCopy(std::shared_ptr<velko::IsolatedWork> work) : work_(std::move(work)) {}
  std::expected<std::string, velko::IsolationFailure> run(const std::function<std::string()>& job,
                                                          const velko::IsolationLimits& limits) override {
    return work_->run(job, limits);
  }

 private:
  std::shared_ptr<velko::IsolatedWork> work_;
};

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "velko-documents-bench";
  std::filesystem::create_directories(dir);
  const auto isolated = velko::make_child_process_work();
  const int runs = 9;
  std::size_t sink = 0;

  std::vector<std::pair<std::string, std::filesystem::path>> pdfs;
  const auto written = dir / "informe.pdf";
  std::ofstream(written, std::ios::binary) << velko::testing::build_pdf(report_pages(250));
  pdfs.emplace_back("generated", written);
  if (const auto office = office_report_pdf(dir)) pdfs.emplace_back("LibreOffice", *office);

  const velko::ReadFileRequest whole{.path = "x"};
  const velko::ReadFileRequest range{.path = "x", .pages = "12-14"};
  for (const auto& [label, pdf] : pdfs) {
    const auto read = [&, &pdf = pdf](const velko::ReadFileRequest& request) {
      const auto text = velko::read_resolved_file(pdf, request, isolated.get());
      if (!text) {
        fmt::print(stderr, "read_file {} failed: {}\n", pdf.string(), text.error());
        std::exit(1);
      }
      sink += text->size();
    };
    print_row(fmt::format("read_file pdf ({}, 250 pages)", label),
              paired_medians(
                  runs, [&] { read(whole); },
                  [&] { run_command(fmt::format("pdftotext -raw '{}' /dev/null", pdf.string())); }),
              "pdftotext -raw");
    print_row(fmt::format("read_file pdf ({}, pages 12-14)", label),
              paired_medians(
                  runs, [&] { read(range); },
                  [&] { run_command(fmt::format("pdftotext -raw -f 12 -l 14 '{}' /dev/null", pdf.string())); }),
              "pdftotext -raw -f 12 -l 14");
  }
  {
    ForkedCopy forked(isolated);
    const auto read_with = [&](velko::IsolatedWork& work) {
      const auto text = velko::read_resolved_file(pdfs.front().second, whole, &work);
      if (!text) std::exit(1);
      sink += text->size();
    };
    print_row("read_file pdf (250 pages, helper)",
              paired_medians(
                  runs, [&] { read_with(*isolated); }, [&] { read_with(forked); }),
              "the same in a forked copy");
  }

  // Memory of a range read as the document grows, in this process.
  for (const int count : {250, 1000, 4000}) {
    const auto path = dir / fmt::format("paginas-{}.pdf", count);
    std::ofstream(path, std::ios::binary) << velko::testing::build_pdf(report_pages(count));
    const double peak = peak_mib_of([&] { sink += velko::read_resolved_file(path, range).value().size(); });
    fmt::print("read_file pages 12-14 of {:>5} pages: peak RSS {:6.1f} MiB\n", count, peak);
  }

  std::string xml = "<?xml version=\"1.0\"?><w:document><w:body>";
  for (int i = 0; xml.size() < 10'000'000; ++i) {
    xml += fmt::format(
        "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">"
        "Parrafo {} con texto de prueba &amp; algo mas</w:t></w:r><w:r><w:tab/><w:t>sigue el texto</w:t></w:r></w:p>",
        i);
  }
  xml += "</w:body></w:document>";
  const auto docx = dir / "grande.docx";
  std::ofstream(docx, std::ios::binary) << velko::testing::build_zip({{.name = "word/document.xml", .data = xml}});
  print_row(
      fmt::format("read_file docx ({:.1f} MB xml)", static_cast<double>(xml.size()) / 1e6),
      paired_medians(
          5, [&] { sink += velko::read_resolved_file(docx, whole).value().size(); },
          [&] { run_command(fmt::format("unzip -p '{}' word/document.xml | wc -c > /dev/null", docx.string())); }),
      "unzip -p | wc -c");
  std::filesystem::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
