// read_file on a 250-page PDF against `pdftotext -raw`, and on a docx with
// about 10 MB of document XML against `unzip -p ... | wc -c`, side by side in
// one run. Prints milliseconds per run and the ratio.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "common/zip/zip_fixture.hpp"
#include "documents/document_reading.hpp"
#include "documents/pdf_fixture.hpp"

namespace {

using velko::bench::best_of;
using velko::bench::run_command;

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "velko-documents-bench";
  std::filesystem::create_directories(dir);

  std::vector<std::vector<std::string>> pages;
  for (int page = 1; page <= 250; ++page) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("CAPITULO {} DEL INFORME", page));
    for (int line = 0; line < 45; ++line) {
      lines.push_back(
          fmt::format("Linea {} de la pagina {}: las partes acuerdan el plazo de entrega y el precio.", line, page));
    }
    pages.push_back(std::move(lines));
  }
  const auto pdf = dir / "informe.pdf";
  std::ofstream(pdf, std::ios::binary) << velko::testing::build_pdf(pages);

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

  const int runs = 5;
  const velko::ReadFileRequest request{.path = "x"};
  std::size_t sink = 0;
  const double pdf_ours = best_of(runs, [&] { sink += velko::read_resolved_file(pdf, request).value().size(); });
  const double pdf_tool =
      best_of(runs, [&] { run_command(fmt::format("pdftotext -raw '{}' /dev/null", pdf.string())); });
  const double docx_ours = best_of(runs, [&] { sink += velko::read_resolved_file(docx, request).value().size(); });
  const double docx_tool = best_of(
      runs, [&] { run_command(fmt::format("unzip -p '{}' word/document.xml | wc -c > /dev/null", docx.string())); });

  fmt::print("read_file pdf (250 pages)      {:8.1f} ms   pdftotext -raw    {:8.1f} ms   ratio {:.2f}\n", pdf_ours,
             pdf_tool, pdf_ours / pdf_tool);
  fmt::print("read_file docx ({:.1f} MB xml)  {:8.1f} ms   unzip -p | wc -c  {:8.1f} ms   ratio {:.2f}\n",
             static_cast<double>(xml.size()) / 1e6, docx_ours, docx_tool, docx_ours / docx_tool);
  std::filesystem::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
