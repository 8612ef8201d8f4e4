// Every committed seed and minimised crasher of the readers' fuzz targets,
// replayed through the targets' bodies under the sanitizers of this build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/reader_fuzz_targets.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

TEST(ReaderFuzzReplay, EverySeedAndCrasherRunsCleanly) {
  const struct {
    const char* target;
    void (*run)(const std::uint8_t*, std::size_t);
  } targets[] = {
      {"sheet_xml", fuzz::sheet_xml},
      {"compound_file", fuzz::compound_file},
      {"xls_workbook", fuzz::xls_workbook},
      {"xlsb_records", fuzz::xlsb_records},
      {"document_tags", fuzz::document_tags},
      {"svg_document", fuzz::svg_document},
      {"svg_path_data", fuzz::svg_path_data},
      {"csv_rows", fuzz::csv_rows},
      {"bmp", fuzz::bmp},
      {"ico", fuzz::ico},
      {"gif", fuzz::gif},
  };
  for (const auto& target : targets) {
    std::size_t seeds = 0;
    for (const char* kind : {"corpus", "crashers"}) {
      const fs::path folder = fs::path(VELKO_FUZZ_DIR) / kind / target.target;
      if (!fs::exists(folder)) continue;
      for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename() == ".keep") continue;
        SCOPED_TRACE(item.path().string());
        std::ifstream in(item.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        target.run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        seeds += kind == std::string_view("corpus");
      }
    }
    EXPECT_GT(seeds, 0u) << target.target << " has no seeds";
  }
}

}  // namespace
}  // namespace velko
