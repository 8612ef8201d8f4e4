// libFuzzer target: see zip_fuzz_targets.hpp.
#include "fuzz/zip_fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velko::fuzz::zip_archive(data, size);
  return 0;
}
