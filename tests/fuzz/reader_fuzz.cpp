// libFuzzer target of one reader, chosen when built: see reader_fuzz_targets.hpp.
#include "fuzz/reader_fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velko::fuzz::VELKO_FUZZ_TARGET(data, size);
  return 0;
}
