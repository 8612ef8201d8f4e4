// The background prefetch on a virtual clock: nothing to do, nothing to be
// had, and a download that succeeds on its second attempt.

#include <gtest/gtest.h>

#include <chrono>

#include "tools/prefetch.hpp"
#include "tools_fixture.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pattern_bytes;
using testing::write_bytes;

// Runs `prefetch_tools` on the fixture's virtual clock, so its sleeps move `clock->now()` and need
// no real waiting. Each test prepares the tool files, the host's answers or a dead address, calls
// `run`, and then reads the clock, the requests and the log, which `run` collects in `lines`.
// Where a tool has to pass its check, the rows handed to `run` carry the digests of the test's own
// bodies.
class Prefetch : public ::testing::Test, protected testing::ToolsFixture {
 protected:
  void run(std::span<const ToolEntry> tools) {
    prefetch_tools(
        context, [this](const std::string& line) { lines.push_back(line); }, tools);
  }
  std::vector<std::string> lines;
};

TEST_F(Prefetch, WithEveryToolPresentItOnlySleepsOnce) {
  // The files must hold the very bytes whose digests the rows below carry, or they would count as
  // damaged and be asked of the host.
  for (const ToolEntry& tool : TOOLS) write_bytes(tool_file(tool), "present");
  run(std::array<ToolEntry, 3>{with_digest(ffmpeg_tool(), "present"), with_digest(onnxruntime_tool(), "present"),
                               with_digest(background_model_tool(), "present")});
  EXPECT_EQ(clock->now(), 45s);
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(Prefetch, OfflineEveryToolFailsThreeTimes) {
  {
    // The host is gone at the end of this block, so the context keeps an address where nobody
    // listens.
    testing::ToolsHost gone;
    context.base_url = gone.base();
  }
  run(TOOLS);
  ASSERT_EQ(lines.size(), 9u);
  const char* files[] = {"ffmpeg-8.1-lgpl-linux-x64.bin", "onnxruntime-1.22.0-linux-x64.so", "birefnet-lite-1024.onnx"};
  const char* labels[] = {"audio y video", "quitar fondos", "quitar fondos"};
  for (std::size_t i = 0; i < 9; ++i) {
    const std::string start = std::string("no pude bajar ") + files[i / 3] +
                              " en segundo plano: No pude bajar lo necesario para " + labels[i / 3] + ": ";
    EXPECT_TRUE(lines[i].starts_with(start)) << lines[i];
  }
  // The wait after a tool's third failure counts too: 45 + 3 * (60 + 120 + 180) = 1125.
  EXPECT_EQ(clock->now(), 1125s) << "45 s, then 60, 120 and 180 s after each failure of each tool";
}

TEST_F(Prefetch, ASecondAttemptResumesAndTheNextToolFollowsAtOnce) {
  const std::string ffmpeg = pattern_bytes(3'000'000, 1);
  const std::string engine = pattern_bytes(1'000'000, 2);
  const std::string model = pattern_bytes(500'000, 3);
  testing::ToolsHost::Answer cut;
  cut.body = ffmpeg;
  cut.cut_after = 1'200'000;
  testing::ToolsHost::Answer whole;
  whole.body = ffmpeg;
  // The first request gets 1,200,000 of the 3,000,000 bytes, which stay in the partial file; the
  // second asks for the rest.
  host.answer_in_turn(address(ffmpeg_tool()), {cut, whole});
  const std::array<ToolEntry, 3> rows{with_digest(ffmpeg_tool(), ffmpeg), serve(onnxruntime_tool(), engine),
                                      serve(background_model_tool(), model)};
  run(rows);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("no pude bajar ffmpeg-8.1-lgpl-linux-x64.bin en segundo plano: Se cortó la descarga: "))
      << lines[0];
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].range, "bytes=1200000-");
  EXPECT_EQ(requests[2].path, "/herramientas/onnxruntime-1.22.0-linux-x64.so");
  for (const ToolEntry& tool : rows) EXPECT_TRUE(fs::exists(tool_file(tool))) << tool.key;
  // Asleep: 45 s, 60 s after the failure, and the throttle's time for every
  // byte received (the resumed ones once).
  const double bytes = 3'000'000 + 1'000'000 + 500'000;
  // 45 + 60 = 105 s, and 4,500,000 bytes at 4,194,304 a second add about 1.073 s.
  const auto expected =
      105s + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(bytes / 4194304.0));
  EXPECT_NEAR(std::chrono::duration<double>(clock->now()).count(), std::chrono::duration<double>(expected).count(),
              1e-3);
}

}  // namespace
}  // namespace velko
