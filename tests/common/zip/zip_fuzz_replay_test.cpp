// Every committed fuzz seed and minimised crasher, replayed through the
// fuzz targets' bodies under the sanitizers of this build.

#include <gtest/gtest.h>

#include "fuzz/committed_inputs.hpp"
#include "fuzz/zip_fuzz_targets.hpp"

namespace velko {
namespace {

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
    const auto inputs = fuzz::replay_committed_inputs(VELKO_FUZZ_DIR, target.target, target.run);
    replayed += inputs.seeds + inputs.crashers;
  }
  EXPECT_GT(replayed, 10u);
}

}  // namespace
}  // namespace velko
