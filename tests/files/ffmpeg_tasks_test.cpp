// The ffmpeg tasks with a stand-in ffmpeg in the tools folder that logs its
// arguments and answers as the test says: argument lists, output names,
// failure texts, reservations that ffmpeg leaves empty.

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <sstream>

#include "files/audio_parts.hpp"
#include "files/ffmpeg_tasks.hpp"
#include "files/file_task.hpp"
#include "files/private_temp.hpp"
#include "files/temp_home.hpp"
#include "platform/linux/process_runner_linux.hpp"
#include "tools/tool_download.hpp"
#include "tools/verified_tools.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

class FfmpegTasks : public ::testing::Test {
 protected:
  FfmpegTasks() {
    const fs::path tools = *home_.app().paths().local_data_dir / "herramientas";
    fs::create_directories(tools);
    // AnFfmpegThatCannotStartAnswersTheSystemText changes the permissions of this same copy, so
    // the two file names have to stay equal.
    fs::copy_file(VELKO_FAKE_FFMPEG, tools / "ffmpeg-8.1-lgpl-linux-x64.bin");
    home_.app().states().manage(std::make_shared<VerifiedTools>(
        std::map<std::string, std::string, std::less<>>{{"ffmpeg", verify_tool_digest(VELKO_FAKE_FFMPEG).value()}}));
    // No program search path: only the tools folder's ffmpeg serves.
    home_.app().platform().processes = make_process_runner("");
    // The log lies in the root, outside the user's folders, so it never stands among the files
    // beside the video.
    log_ = home_.root() / "ffmpeg.log";
    ::setenv("FAKE_FFMPEG_LOG", log_.c_str(), 1);
    video_ = home_.file("home/ana/Videos/clip.mp4", "video");
  }
  ~FfmpegTasks() override {
    for (const char* name :
         {"FAKE_FFMPEG_LOG", "FAKE_FFMPEG_STDERR", "FAKE_FFMPEG_EXIT", "FAKE_FFMPEG_WRITE", "FAKE_FFMPEG_BAIT"})
      ::unsetenv(name);
  }

  // An empty list of paths means the fixture's video, so a task cannot be given no input at all
  // through this helper.
  FileTaskResult run(std::string_view task, const Json& options = Json(), std::vector<fs::path> paths = {}) {
    if (paths.empty()) paths = {video_};
    return file_task(home_.app(), task, paths, options);
  }
  // Each run's arguments after the program.
  std::vector<std::vector<std::string>> runs() const {
    // A line "--" ends a run by opening the list for the next one. The lines a, b, --, c, -- give
    // {a, b}, {c} and an empty list.
    std::vector<std::vector<std::string>> out(1);
    std::istringstream lines(read_all(log_));
    for (std::string line; std::getline(lines, line);) {
      if (line == "--") {
        out.emplace_back();
      } else {
        out.back().push_back(line);
      }
    }
    // The list opened after the last "--" belongs to no run and is dropped. With no lines logged
    // it is the only list, so the result is empty, which is how a test sees that ffmpeg never
    // started.
    out.pop_back();
    return out;
  }

  testing::TempHome home_;
  fs::path log_;
  fs::path video_;
};

// All the cases run in one folder and their outputs stay there, so the expected names depend on
// the order: the second frame finds the first one's name taken and gets " 2".
TEST_F(FfmpegTasks, ArgumentsAndOutputNames) {
  struct Case {
    std::string task;
    Json options;
    std::string output;
    std::vector<std::string> arguments;  // after the four fixed ones; IN and OUT stand for the paths
  };
  // Taken from the tasks' own constant: the cases fix where the filter stands among the arguments,
  // not its text.
  const std::string gif_filter(kGifFilter);
  // Times are printed with two decimals. A number given as text, "1.5", counts as no number and
  // leaves the start at 0.00. The length of a gif is 5 seconds by default and is held between 1
  // and 20, so 0.5 becomes 1.00 and 60 becomes 20.00, while a start of -2 passes as it is.
  // extract_audio ignores "segundo".
  const std::vector<Case> cases{
      {"frame",
       Json(),
       "clip (captura).jpg",
       {"-ss", "0.00", "-i", "IN", "-frames:v", "1", "-q:v", "2", "-update", "1", "OUT"}},
      {"frame",
       Json{{"segundo", 1.5}},
       "clip (captura) 2.jpg",
       {"-ss", "1.50", "-i", "IN", "-frames:v", "1", "-q:v", "2", "-update", "1", "OUT"}},
      {"frame",
       Json{{"segundo", "1.5"}},
       "clip (captura) 3.jpg",
       {"-ss", "0.00", "-i", "IN", "-frames:v", "1", "-q:v", "2", "-update", "1", "OUT"}},
      {"gif", Json(), "clip.gif", {"-ss", "0.00", "-t", "5.00", "-i", "IN", "-vf", gif_filter, "OUT"}},
      {"gif",
       Json{{"segundos", 0.5}},
       "clip 2.gif",
       {"-ss", "0.00", "-t", "1.00", "-i", "IN", "-vf", gif_filter, "OUT"}},
      {"gif",
       Json{{"segundos", 60}, {"desde", -2}},
       "clip 3.gif",
       {"-ss", "-2.00", "-t", "20.00", "-i", "IN", "-vf", gif_filter, "OUT"}},
      {"gif",
       Json{{"desde", 90}, {"segundos", 7.25}},
       "clip 4.gif",
       {"-ss", "90.00", "-t", "7.25", "-i", "IN", "-vf", gif_filter, "OUT"}},
      {"extract_audio", Json{{"segundo", 3}}, "clip (audio).mp3", {"-i", "IN", "-vn", "-q:a", "3", "OUT"}},
      {"extract_audio", Json(), "clip (audio) 2.mp3", {"-i", "IN", "-vn", "-q:a", "3", "OUT"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto made = run(c.task, c.options);
    ASSERT_TRUE(made) << c.task << ": " << made.error();
    const fs::path output = video_.parent_path() / c.output;
    EXPECT_EQ(*made, std::vector<fs::path>{output}) << c.task << " " << c.options.dump();
    EXPECT_EQ(read_all(output), "fake output");
    // One more run than before for each case. It has to be an ASSERT, since the lines below take
    // the last run and its last argument, which must exist.
    ASSERT_EQ(runs().size(), i + 1);
    // ffmpeg writes by name into a folder of the task's own, with the
    // output's extension; the file is then copied into place.
    const fs::path written = runs().back().back();
    // ffmpeg chooses the output format by the extension, so the temporary name must carry the
    // final one's.
    EXPECT_EQ(written.extension(), output.extension());
    // Two levels up: the temp folder holds the task's own folder, and that holds the file.
    EXPECT_EQ(written.parent_path().parent_path(), home_.app().paths().temp_dir);
    EXPECT_FALSE(fs::exists(written)) << "the task's own folder goes with the task";
    // ffmpeg reads the video through this process's descriptor of it.
    const auto all_runs = runs();
    // runs() builds a new list on each call, so the iterators below need one copy that outlives
    // them.
    const auto& run_arguments = all_runs.back();
    const auto after_i = std::find(run_arguments.begin(), run_arguments.end(), "-i");
    ASSERT_NE(after_i, run_arguments.end());
    const std::string read = *std::next(after_i);
    const std::string descriptors = fmt::format("/proc/{}/fd/", ::getpid());
    // The rest after the prefix must be digits alone: "/proc/12/fd/7" passes and "/proc/12/fd/7/x"
    // does not.
    EXPECT_TRUE(read.starts_with(descriptors) &&
                read.find_first_not_of("0123456789", descriptors.size()) == std::string::npos)
        << read;
    // The descriptor's number and the private folder's name are known only after the run, so IN
    // and OUT are filled in from what was logged. The comparison then fixes the order and text of
    // everything else.
    std::vector<std::string> expected{"-hide_banner", "-loglevel", "error", "-y"};
    for (const auto& argument : c.arguments) {
      expected.push_back(argument == "IN" ? read : argument == "OUT" ? written.string() : argument);
    }
    EXPECT_EQ(runs().back(), expected) << c.task << " " << c.options.dump();
  }
}

TEST_F(FfmpegTasks, ALinkAnotherUserPutsBesideTheVideoIsNeverWrittenThrough) {
  // In a folder shared with another user, who swaps every name that
  // appears beside the video for a link to a file of the user's while
  // ffmpeg runs.
  const fs::path thesis = home_.file("home/ana/Documents/tesis.txt", "mi tesis");
  ::setenv("FAKE_FFMPEG_BAIT", thesis.c_str(), 1);
  // The umask belongs to the process, so the old one is kept to be put back after the loop.
  const mode_t before = ::umask(027);
  for (const char* task : {"frame", "gif", "extract_audio"}) {
    SCOPED_TRACE(task);
    auto made = run(task);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(read_all(thesis), "mi tesis");
    struct stat info {};
    // lstat looks at the name itself; stat would follow a planted link and report the regular file
    // behind it.
    ASSERT_EQ(::lstat(made->front().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << made->front();
    // 0666 less the umask 027 is 0640: the output has the mode of any newly made file.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_all(made->front()), "fake output");
  }
  ::umask(before);
  ::unsetenv("FAKE_FFMPEG_BAIT");
}

// One line end at the close belongs to the last line, so "a\nb\n" gives "b", but a second one
// makes an empty last line, as in "a\n\n". A carriage return before the line end is dropped with
// it.
TEST(FfmpegLastLine, OfTheErrorOutput) {
  struct Case {
    std::string_view output;
    std::string_view line;
  };
  for (const Case& c : {Case{"a\nb", "b"}, Case{"a\nb\n", "b"}, Case{"a\r\nb", "b"}, Case{"a\r\nb\r\n", "b"},
                        Case{"a\n\n", ""}, Case{"solo", "solo"}, Case{"", ""}}) {
    EXPECT_EQ(last_output_line(c.output), c.line) << c.output;
  }
}

TEST_F(FfmpegTasks, FailuresAnswerTheLastLineAndLeaveNoEmptyReservation) {
  struct Case {
    const char* stderr_text;
    const char* exit_code;
    const char* written;  // "-" for nothing
    std::string error;
    bool output_stays;
  };
  const std::vector<Case> cases{
      {"Input #0\\nclip.mp4: Invalid data found when processing input\\n", "1", "-",
       "ffmpeg: clip.mp4: Invalid data found when processing input", false},
      {"primera\\r\\nsegunda", "69", "-", "ffmpeg: segunda", false},
      {"", "1", "-", "ffmpeg: falló", false},
      {"a\\n\\n", "1", "-", "ffmpeg: ", false},
      {"", "1", "medio escrito", "ffmpeg: falló", true},
      {"", "0", "-", "ffmpeg: no generó ningún archivo", false},
      {"", "0", "", "ffmpeg: no generó ningún archivo", false},
  };
  for (const Case& c : cases) {
    ::setenv("FAKE_FFMPEG_STDERR", c.stderr_text, 1);
    ::setenv("FAKE_FFMPEG_EXIT", c.exit_code, 1);
    ::setenv("FAKE_FFMPEG_WRITE", c.written, 1);
    for (const char* task : {"frame", "gif", "extract_audio"}) {
      auto made = run(task);
      ASSERT_FALSE(made) << task;
      EXPECT_EQ(made.error(), c.error) << task;
    }
    // Where no output should stay, none of the three names may exist.
    const bool left = fs::exists(video_.parent_path() / "clip (captura).jpg") ||
                      fs::exists(video_.parent_path() / "clip.gif") ||
                      fs::exists(video_.parent_path() / "clip (audio).mp3");
    EXPECT_EQ(left, c.output_stays) << c.error;
    // A half-written file left here would take the name from the next case and be counted as its
    // leftover. Removing a name that does not exist is no error.
    for (const char* name : {"clip (captura).jpg", "clip.gif", "clip (audio).mp3"})
      fs::remove(video_.parent_path() / name);
  }
}

TEST_F(FfmpegTasks, TheFirstOfTwoInputsFailingStopsTheTask) {
  ::setenv("FAKE_FFMPEG_EXIT", "1", 1);
  ::setenv("FAKE_FFMPEG_STDERR", "roto", 1);
  const fs::path second = home_.file("home/ana/Videos/otro.mp4", "video");
  auto made = run("extract_audio", Json(), {video_, second});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "ffmpeg: roto");
  EXPECT_EQ(runs().size(), 1u) << "ffmpeg started once";
}

TEST_F(FfmpegTasks, AnFfmpegThatCannotStartAnswersTheSystemText) {
  const fs::path tool = *home_.app().paths().local_data_dir / "herramientas" / "ffmpeg-8.1-lgpl-linux-x64.bin";
  // This replaces all the permissions. The file can still be read, but without any execute bit the
  // system refuses to start it with error 13, even for root.
  fs::permissions(tool, fs::perms::owner_read);
  auto made = run("frame");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Permiso denegado (os error 13)");
  EXPECT_FALSE(fs::exists(video_.parent_path() / "clip (captura).jpg"));
}

// Opening a FIFO to read waits for a writer, and /dev/zero never ends, so either could hang a
// task. The device is reached through a link, which shows that the type of the target counts,
// while the message names the path that was given.
TEST_F(FfmpegTasks, AnInputThatIsNoFileIsRefusedBeforeFfmpegRuns) {
  const fs::path fifo = video_.parent_path() / "tubo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = video_.parent_path() / "cero.mp4";
  fs::create_symlink("/dev/zero", zero);
  for (const char* task : {"extract_audio", "audio_parts"}) {
    for (const fs::path& input : {fifo, zero}) {
      SCOPED_TRACE(fmt::format("{} of {}", task, input.string()));
      auto made = run(task, Json(), {input});
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), "No pude abrir " + input.string() + ": no es un archivo común");
    }
  }
  EXPECT_TRUE(runs().empty()) << "ffmpeg never started";
}

TEST_F(FfmpegTasks, AudioPartsRunTheSegmenterInThePrivateFolder) {
  ::setenv("FAKE_FFMPEG_WRITE", "-", 1);
  auto none = run("audio_parts");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Ese archivo no tiene audio");
  // Asked for after the task has run, yet expected in that run's arguments: the folder stays the
  // same for one app.
  const auto made = private_temp_folder(home_.app());
  ASSERT_TRUE(made.has_value());
  const fs::path folder = *made;
  // One channel at 16000 samples a second and 32 kbit/s, cut every 600 seconds: a full part has
  // 600 x 32000 / 8 bytes, about 2.4 MB.
  std::vector<std::string> expected{"-hide_banner",
                                    "-loglevel",
                                    "error",
                                    "-y",
                                    "-i",
                                    "IN",
                                    "-vn",
                                    "-ac",
                                    "1",
                                    "-ar",
                                    "16000",
                                    "-b:a",
                                    "32k",
                                    "-f",
                                    "segment",
                                    "-segment_time",
                                    "600",
                                    (folder / "parte-%03d.mp3").string()};
  ASSERT_EQ(runs().size(), 1u);
  // ffmpeg reads the recording through this process's descriptor of it.
  const std::string read = runs()[0].size() > 5 ? runs()[0][5] : std::string();
  const std::string descriptors = fmt::format("/proc/{}/fd/", ::getpid());
  EXPECT_TRUE(read.starts_with(descriptors) &&
              read.find_first_not_of("0123456789", descriptors.size()) == std::string::npos)
      << read;
  // Only the element that is exactly "IN" changes. Had fewer than six arguments been logged, read
  // would be empty and the check above would already have failed.
  std::ranges::replace(expected, std::string("IN"), read);
  EXPECT_EQ(runs()[0], expected);

  // The stand-in writes its last argument; what it writes is a part.
  ::unsetenv("FAKE_FFMPEG_WRITE");
  auto one = run("audio_parts");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, std::vector<fs::path>{folder / "parte-%03d.mp3"});

  ::setenv("FAKE_FFMPEG_EXIT", "1", 1);
  ::setenv("FAKE_FFMPEG_STDERR", "sin audio", 1);
  // The exit code decides: the answer is the error line, not a list of parts.
  auto failed = run("audio_parts");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ffmpeg: sin audio");
}

// The segmenter reads the whole path as a pattern, where %% stands for one percent sign. Only the
// folder's own is doubled; the %03d of the file name must stay single to be replaced by the part's
// number.
TEST(AudioPartPattern, DoublesAPercentOfTheFolder) {
  EXPECT_EQ(audio_part_pattern("/tmp/100%/velko-transcribir-7"), "/tmp/100%%/velko-transcribir-7/parte-%03d.mp3");
  EXPECT_EQ(audio_part_pattern("/tmp/velko-transcribir-7"), "/tmp/velko-transcribir-7/parte-%03d.mp3");
}

}  // namespace
}  // namespace velko
