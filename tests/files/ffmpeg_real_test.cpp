// The ffmpeg tasks with Debian's ffmpeg, found on the search path, on a
// short video it makes itself: files that ffprobe and the decoders read, a
// "%d" in the name, a time past the end.

#include <gtest/gtest.h>

#include "common/image/image.hpp"
#include "files/file_task.hpp"
#include "files/private_temp.hpp"
#include "files/temp_home.hpp"
#include "platform/linux/process_runner_linux.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

class RealFfmpeg : public ::testing::Test {
 protected:
  RealFfmpeg() {
    // The tasks and the test's own commands share one real runner. It has to be in place before a
    // task runs.
    home_.app().platform().processes = runner_;
    folder_ = home_.folder("home/ana/Videos");
    video_ = folder_ / "clip.mp4";
    // Two synthetic sources, a 2 second 320x240 picture at 10 frames a second and a 2 second tone,
    // give the clip both a video and an audio stream. No sample file is needed.
    run_ok({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10", "-f",
            "lavfi", "-i", "sine=duration=2", "-shortest", video_.string()});
  }
  // A failing command is recorded with its error output, but the test goes on with whatever was
  // printed.
  std::string run_ok(std::vector<std::string> arguments, const char* program = "ffmpeg") {
    ProcessRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    auto result = runner_->run(request);
    EXPECT_TRUE(result && result->succeeded()) << (result ? result->standard_error : result.error());
    return result ? result->standard_output : std::string();
  }
  std::string probe(const fs::path& file, const std::string& entries) {
    // These options strip section marks and keys, leaving one bare value per line, as in
    // "gif\n480\n360\n".
    return run_ok({"-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
                  "ffprobe");
  }
  // Returns an empty path unless the task made exactly one file, so the caller's comparison fails
  // as well.
  fs::path only_output(std::string_view task, const Json& options, const fs::path& input) {
    auto made = file_task(home_.app(), task, {input}, options);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made || made->size() != 1) return {};
    return made->front();
  }

  std::shared_ptr<ProcessRunner> runner_ = make_process_runner();
  testing::TempHome home_;
  fs::path folder_;
  fs::path video_;
};

TEST_F(RealFfmpeg, FrameGifAndAudioAreFilesTheirReadersAccept) {
  const fs::path frame = only_output("frame", Json{{"segundo", 1}}, video_);
  EXPECT_EQ(frame, folder_ / "clip (captura).jpg");
  auto picture = decode_image_file(frame);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 240u);

  const fs::path gif = only_output("gif", Json{{"segundos", 1}}, video_);
  EXPECT_EQ(gif, folder_ / "clip.gif");
  // The frame above keeps the source size, but the GIF comes out 480 wide, and 240 * 480 / 320
  // gives the height of 360.
  EXPECT_EQ(probe(gif, "stream=codec_name,width,height"), "gif\n480\n360\n");

  const fs::path audio = only_output("extract_audio", Json(), video_);
  EXPECT_EQ(audio, folder_ / "clip (audio).mp3");
  EXPECT_EQ(probe(audio, "stream=codec_name"), "mp3\n");
}

TEST_F(RealFfmpeg, APercentDInTheNameNeverWritesAnotherFile) {
  const fs::path odd = folder_ / "x%d.mp4";
  fs::copy_file(video_, odd);
  // ffmpeg's image writer reads %d in an output name as a counter starting at 1, so an unprotected
  // name would overwrite precisely this file.
  const fs::path neighbour = home_.file("home/ana/Videos/x1 (captura).jpg", "keep me");
  const fs::path frame = only_output("frame", Json(), odd);
  EXPECT_EQ(frame, folder_ / "x%d (captura).jpg");
  EXPECT_TRUE(decode_image_file(frame)) << "written under its own name";
  EXPECT_EQ(read_all(neighbour), "keep me");
}

TEST_F(RealFfmpeg, AFramePastTheEndIsAnErrorAndLeavesNoFile) {
  // The clip lasts 2 seconds, so no frame exists at second 60 and the task must report that
  // nothing was produced.
  auto made = file_task(home_.app(), "frame", {video_}, Json{{"segundo", 60}});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "ffmpeg: no generó ningún archivo");
  EXPECT_FALSE(fs::exists(folder_ / "clip (captura).jpg"));
}

TEST_F(RealFfmpeg, AudioPartsCutTwentyFiveMinutesIntoThreeMonoParts) {
  const fs::path recording = folder_ / "charla.ogg";
  // 1500 seconds are 25 minutes; one channel at 8000 Hz keeps the recording small.
  run_ok({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=1500:sample_rate=8000", "-ac", "1", "-c:a", "libvorbis", "-q:a", "0",
          recording.string()});
  auto first = file_task(home_.app(), "audio_parts", {recording}, Json());
  ASSERT_TRUE(first) << first.error();
  const fs::path folder = private_temp_folder(home_.app()).value();
  // The first run showed where the parts go and left its own there. This extra one has a matching
  // name but belongs to no recording, so the second run must not return it.
  std::ofstream(folder / "parte-999.mp3") << "de antes";
  auto parts = file_task(home_.app(), "audio_parts", {recording}, Json());
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts,
            (std::vector<fs::path>{folder / "parte-000.mp3", folder / "parte-001.mp3", folder / "parte-002.mp3"}));
  // The parts are 16000 Hz although the source has 8000, so the rate is set by the task and not
  // inherited.
  EXPECT_EQ(probe(parts->front(), "stream=codec_name,sample_rate,channels"), "mp3\n16000\n1\n");

  auto encoded = read_base64(home_.app(), parts->front().string());
  ASSERT_TRUE(encoded) << encoded.error();
  ProcessRequest request;
  request.program = "base64";
  // -w0 turns off line wrapping, which would otherwise put line feeds in the expected text.
  request.arguments = {"-w0", parts->front().string()};
  auto expected = runner_->run(request);
  ASSERT_TRUE(expected && expected->succeeded());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two very long strings.
  EXPECT_TRUE(*encoded == expected->standard_output);
}

}  // namespace
}  // namespace velko
