#pragma once
// Replays a fuzz target's committed inputs (its seed corpus and the
// minimised crashers kept as tests) through the target's body, so that the
// sanitizer build runs each of them on every test run.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velko::fuzz {

struct ReplayedInputs {
  std::size_t seeds = 0;
  std::size_t crashers = 0;
};

// Runs `run` over every file of <fuzz_dir>/corpus/<target> and
// <fuzz_dir>/crashers/<target> (a missing folder holds none).
inline ReplayedInputs replay_committed_inputs(const std::filesystem::path& fuzz_dir, std::string_view target,
                                              void (*run)(const std::uint8_t*, std::size_t)) {
  ReplayedInputs replayed;
  for (const std::string_view kind : {"corpus", "crashers"}) {
    const std::filesystem::path folder = fuzz_dir / kind / target;
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      if (item.path().filename() == ".keep") continue;
      SCOPED_TRACE(item.path().string());
      std::ifstream in(item.path(), std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      ++(kind == "corpus" ? replayed.seeds : replayed.crashers);
    }
  }
  return replayed;
}

}  // namespace velko::fuzz
