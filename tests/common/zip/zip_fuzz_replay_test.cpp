// Every committed fuzz seed and minimised crasher, replayed through the
// fuzz targets' bodies under the sanitizers of this build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/zip_fuzz_targets.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

TEST(ZipFuzzReplay, EverySeedAndCrasherRunsCleanly) {
  const struct {
    const char* target;
    void (*run)(const std::uint8_t*, std::size_t);
  } targets[] = {
      {"zip_archive", fuzz::zip_archive},
      {"deflate64", fuzz::deflate64},
      {"inflate_differential", fuzz::inflate_differential},
  };
  std::size_t replayed = 0;
  for (const auto& target : targets) {
    for (const char* kind : {"corpus", "crashers"}) {
      const fs::path folder = fs::path(VELKO_FUZZ_DIR) / kind / target.target;
      for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename() == ".keep") continue;
        SCOPED_TRACE(item.path().string());
        std::ifstream in(item.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        target.run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++replayed;
      }
    }
  }
  EXPECT_GT(replayed, 10u);
}

}  // namespace
}  // namespace velko
