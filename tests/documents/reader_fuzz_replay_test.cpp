// Every committed seed and minimised crasher of the readers' fuzz targets,
// replayed through the targets' bodies under the sanitizers of this build.

#include <gtest/gtest.h>

#include "fuzz/committed_inputs.hpp"
#include "fuzz/reader_fuzz_targets.hpp"

namespace velko {
namespace {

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
    const auto replayed = fuzz::replay_committed_inputs(VELKO_FUZZ_DIR, target.target, target.run);
    EXPECT_GT(replayed.seeds, 0u) << target.target << " has no seeds";
  }
}

}  // namespace
}  // namespace velko
