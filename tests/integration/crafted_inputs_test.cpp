// Every crafted file of the table through velko-call, each in a child of its
// own: it must answer a text or a clear error, and its peak resident memory
// (wait4) must stay within 512 MiB.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/child_run.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;

constexpr long kMemoryCeilingKib = 512 * 1024;
constexpr unsigned kHangGuardSeconds = 120;
// A runaway child fails at this much address space instead of taking the
// machine; well past the ceiling, so it never decides a case on its own.
constexpr std::size_t kAddressSpaceCap = std::size_t{4} << 30;

TEST(CraftedInputs, EachAnswersWithinItsMemory) {
  for (const auto& crafted : testing::crafted_cases()) {
    SCOPED_TRACE(crafted.name);
    testing::CraftedHome home;
    const fs::path file = home.home() / crafted.file;
    if (!crafted.file.empty()) std::ofstream(file, std::ios::binary) << crafted.make();
    const ChildRun run = testing::run_child({VELKO_CALL, crafted.command, testing::with_file(crafted.arguments, file)},
                                            home.environment(), kHangGuardSeconds, kAddressSpaceCap);
    const std::string answer = run.exit_code == 0 ? run.out : run.err;
    std::cout << fmt::format("{}: {} MiB, {:.2f} s: {}\n", crafted.name, run.peak_kib / 1024, run.seconds,
                             answer.substr(0, 120));
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_TRUE(run.exit_code == 0 || (run.exit_code == 1 && answer.starts_with("error: "))) << answer.substr(0, 300);
    EXPECT_LE(run.peak_kib, crafted.peak_kib_at_most != 0 ? crafted.peak_kib_at_most : kMemoryCeilingKib);
    if (!crafted.expected.empty()) {
      EXPECT_NE(answer.find(crafted.expected), std::string::npos) << answer.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace velko
