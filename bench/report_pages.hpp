#pragma once
// The text of the report the PDF benchmarks read: a heading and 45 lines a
// page, and the timing they share.

#include <algorithm>
#include <chrono>
#include <functional>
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
