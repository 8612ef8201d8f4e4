#pragma once
// The text of the report the PDF benchmarks read: a heading and 45 lines a
// page; the same report as LibreOffice writes it; and the timing they share.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velko::bench {

inline std::vector<std::vector<std::string>> report_pages(int count) {
  std::vector<std::vector<std::string>> pages;
  for (int page = 1; page <= count; ++page) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("CAPITULO {} DEL INFORME", page));
    for (int line = 0; line < 45; ++line) {
      lines.push_back(
          fmt::format("Linea {} de la pagina {}: las partes acuerdan el plazo de entrega y el precio.", line, page));
    }
    pages.push_back(std::move(lines));
  }
  return pages;
}

// A PDF as an office suite writes it (embedded font subsets, compressed
// streams), 250 pages of text, or none when LibreOffice is not installed.
inline std::optional<std::filesystem::path> office_report_pdf(const std::filesystem::path& dir) {
  if (std::system("command -v soffice > /dev/null") != 0) return std::nullopt;
  const auto text = dir / "oficina.txt";
  {
    std::ofstream out(text);
    for (int n = 0, lines = 0; lines < 15480; ++n) {
      out << "CAPÍTULO " << n + 1 << " DEL INFORME\n";
      ++lines;
      for (int l = 0; l < 44 && lines < 15480; ++l, ++lines) {
        out << "Línea " << l << " de la sección " << n + 1
            << ": las partes acuerdan el plazo de entrega y el precio.\n";
      }
    }
  }
  if (std::system(
          fmt::format("cd '{}' && soffice --headless --convert-to pdf oficina.txt > /dev/null 2>&1", dir.string())
              .c_str()) != 0) {
    return std::nullopt;
  }
  return dir / "oficina.pdf";
}

// Our time beside the outside tool's, in milliseconds.
struct Paired {
  double ours = 0;
  double tool = 0;
};

inline double elapsed_ms(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace velko::bench
