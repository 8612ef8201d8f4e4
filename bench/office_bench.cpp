// Office documents side by side with LibreOffice in one run: `office_pdf` of
// a 20-page docx against a bare `soffice --convert-to pdf` of the same file
// (our overhead is the fresh profile and the rename), and `write_docx` of a
// 5 MB text against `soffice --convert-to docx` of the same text file.
// Prints the best of five runs (three for the 5 MB text) in milliseconds and
// the ratio.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "files/docx_writer.hpp"
#include "files/office_pdf.hpp"
#include "platform/linux/process_runner_linux.hpp"

namespace {

namespace fs = std::filesystem;
using velko::bench::best_of;
using velko::bench::run_command;

std::string quoted(const fs::path& path) { return fmt::format("'{}'", path.string()); }

// Lines of about 90 bytes, each its own paragraph; a heading every 40.
std::string report_text(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    if (line % 40 == 0) text += fmt::format("# Capítulo {}\n", line / 40 + 1);
    text += fmt::format("Línea {}: las partes acuerdan el plazo de entrega, el precio y la forma de pago.\n", line);
  }
  return text;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "velko-office-bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");
  const fs::path bare_profile = dir / "perfil";
  const std::string soffice =
      fmt::format("soffice -env:UserInstallation=file://{} --headless --norestore", bare_profile.string());

  // About 20 pages (pdfinfo prints the count): a 90-byte line wraps once on
  // an A4 page with these margins.
  auto docx = velko::task_write_docx(dir, "informe", report_text(40 * 1000));
  if (!docx) {
    fmt::print(stderr, "write_docx: {}\n", docx.error());
    return 1;
  }
  // The bare runs reuse their profile, as a user's soffice does; its first
  // start is not timed.
  run_command(
      fmt::format("{} --convert-to pdf --outdir {} {} >/dev/null 2>&1", soffice, quoted(dir / "bare"), quoted(*docx)));
  const std::string pages_command =
      fmt::format("pdfinfo {} | grep '^Pages:' | tr -s ' '", quoted(dir / "bare" / "informe.pdf"));

  velko::LibreOfficeConverter converter(velko::make_process_runner(), dir / "tmp");
  fs::path made;
  const double ours = best_of(
      5,
      [&] {
        auto pdf = velko::task_office_pdf(converter, *docx);
        if (!pdf) {
          fmt::print(stderr, "office_pdf: {}\n", pdf.error());
          std::exit(1);
        }
        made = *pdf;
      },
      [&] { fs::remove(made); });
  const double bare = best_of(5, [&] {
    run_command(fmt::format("{} --convert-to pdf --outdir {} {} >/dev/null 2>&1", soffice, quoted(dir / "bare"),
                            quoted(*docx)));
  });
  std::fflush(stdout);
  run_command(pages_command);
  fmt::print("office_pdf (20-page docx)   {:8.1f} ms   soffice --convert-to pdf   {:8.1f} ms   ratio {:.2f}\n", ours,
             bare, ours / bare);

  const std::string big = report_text(5 * 1000 * 1000);
  const fs::path text_file = dir / "texto.txt";
  std::ofstream(text_file, std::ios::binary) << big;
  fs::path written;
  const double writer = best_of(
      3,
      [&] {
        auto out = velko::task_write_docx(dir, "grande", big);
        if (!out) {
          fmt::print(stderr, "write_docx: {}\n", out.error());
          std::exit(1);
        }
        written = *out;
      },
      [&] { fs::remove(written); });
  const double converted = best_of(3, [&] {
    run_command(fmt::format("{} --convert-to docx --outdir {} {} >/dev/null 2>&1", soffice, quoted(dir / "bare"),
                            quoted(text_file)));
  });
  fmt::print("write_docx (5 MB text)      {:8.1f} ms   soffice --convert-to docx  {:8.1f} ms   ratio {:.3f}\n", writer,
             converted, writer / converted);
  fs::remove_all(dir);
  return 0;
}
