// Downloads of a tool from the fake tools host: fresh, resumed, restarted,
// refused, damaged, stalled and concurrent; the progress counters, the
// throttle, the digest and the header reader.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "common/stop_request.hpp"
#include "tools/http_get.hpp"
#include "tools/tool_download.hpp"
#include "tools_fixture.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pattern_bytes;
using testing::read_bytes;
using testing::ToolsHost;
using testing::write_bytes;

// Checks `ensure_tool` from the request to the renamed file against a fake host on the local
// machine, and the header reader, the digest and the progress counter by themselves. Those direct
// tests come first, with a virtual clock where time matters. The `Download` tests put files or
// partial files in the temporary folder, set the host's answer, call `ensure_tool` and compare the
// path or error text, the files left on disk, the requests seen and the events. Calls within one
// test share the context and the folder, so what an earlier call left behind is input to the next.
TEST(ContentLength, OnlyAPlainUnsignedNumberCounts) {
  struct Case {
    std::string_view text;
    std::uint64_t value;
  };
  // Text that is no number, or one too large, gives 0 and no error, so a caller cannot tell it
  // from a real "0". The largest 64-bit value still passes and one more gives 0. One leading plus
  // is accepted; a minus, a second plus, a trailing space or a hex prefix is not.
  for (const Case& c :
       {Case{"5", 5}, Case{"+5", 5}, Case{"0", 0}, Case{"3000000", 3'000'000},
        Case{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}, Case{"-5", 0}, Case{"5x", 0},
        Case{"", 0}, Case{"+", 0}, Case{"++5", 0}, Case{"18446744073709551616", 0}, Case{"0x10", 0}, Case{"5 ", 0}}) {
    EXPECT_EQ(parse_content_length(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST(Digest, HexIsTwoLowerCaseDigitsPerByte) {
  // 0 and 15 need their leading zero: 15 must come out as "0f", or the digits of later bytes would
  // shift.
  const std::uint8_t bytes[] = {0, 15, 160, 255};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(Digest, OfAFileAndOfAMissingOne) {
  testing::ToolsFixture fixture;
  const fs::path file = fixture.folder() / "abc";
  write_bytes(file, "abc");
  EXPECT_EQ(verify_tool_digest(file).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string big = pattern_bytes(3 * 1048576 + 17);  // more than one piece of 1 MiB
  // Written over the same path, so the second digest also shows that the function does not answer
  // from its first result.
  write_bytes(file, big);
  EXPECT_EQ(verify_tool_digest(file).value(), testing::sha256_hex(big));
  EXPECT_EQ(verify_tool_digest(fixture.folder() / "missing").error(), "No existe el archivo o la carpeta (os error 2)");
}

// Sends `bytes` through a progress counter in pieces of `piece`, with the throttle off, and
// returns the events in order. The last piece is cut to what is left. `finished` hands its event
// back and does not call the callback, so it is appended here by hand.
std::vector<ToolProgress> feed(std::uint64_t start, std::uint64_t total, std::uint64_t bytes, std::uint64_t piece) {
  VirtualClock clock;
  std::vector<ToolProgress> events;
  TransferProgress progress("audio y video", start, total, clock, false,
                            [&](const ToolProgress& event) { events.push_back(event); });
  for (std::uint64_t sent = 0; sent < bytes; sent += piece) progress.add(std::min(piece, bytes - sent));
  events.push_back(progress.finished());
  return events;
}

TEST(Progress, EventsComeAfterEachMillionBytesAndAtTheEnd) {
  const std::string label = "audio y video";
  // Fifteen pieces make 983,040 bytes, the sixteenth 1,048,576, the first count past a million.
  // The third event comes only 402,848 bytes after the second because the count has reached the
  // total; the fourth is the one from `finished`.
  EXPECT_EQ(feed(0, 2'500'000, 2'500'000, 65536), (std::vector<ToolProgress>{{label, 1'048'576, 2'500'000},
                                                                             {label, 2'097'152, 2'500'000},
                                                                             {label, 2'500'000, 2'500'000},
                                                                             {label, 2'500'000, 2'500'000}}));
  // Resumed at 1,200,000: the count starts there.
  EXPECT_EQ(feed(1'200'000, 3'000'000, 1'800'000, 600'000),
            (std::vector<ToolProgress>{
                {label, 2'400'000, 3'000'000}, {label, 3'000'000, 3'000'000}, {label, 3'000'000, 3'000'000}}));
  // Without a length every event has total 0, and the last one the size.
  EXPECT_EQ(feed(0, 0, 1'500'000, 700'000),
            (std::vector<ToolProgress>{{label, 1'400'000, 0}, {label, 1'500'000, 1'500'000}}));
  // A body longer than announced: the last event takes the larger number.
  EXPECT_EQ(feed(0, 10, 20, 20).back(), (ToolProgress{label, 20, 20}));
}

TEST(Progress, TheThrottleKeepsToFourMebibytesASecond) {
  struct Case {
    const char* what;
    bool throttle;
    std::uint64_t start;
    std::vector<std::pair<std::uint64_t, Clock::Duration>> pieces;  // bytes, time passing before the piece
    Clock::Duration ends_at;
  };
  // The throttle sleeps until the bytes of this transfer, divided by 4,194,304, match the time
  // since the counter was made. 8,388,608 bytes are worth 2 s, so after 1 s one more is slept;
  // 4,194,304 are worth 1 s, which 3 s already cover. In the resumed case only the new 2,097,152
  // count, hence 500 ms and not over 12 s.
  const std::vector<Case> cases{
      {"8 MiB in the first second sleeps until 2 s", true, 0, {{8'388'608, 1s}}, 2s},
      {"a slow transfer never sleeps", true, 0, {{4'194'304, 3s}}, 3s},
      {"resumed bytes do not count", true, 50'000'000, {{2'097'152, 0s}}, 500ms},
      {"two pieces", true, 0, {{1'048'576, 0s}, {1'048'576, 0s}}, 500ms},
      {"without the throttle", false, 0, {{8'388'608, 0s}}, 0s},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    // No callback is given: only the clock is looked at. The counter must be made before the clock
    // advances, as its time runs from here.
    TransferProgress progress("quitar fondos", c.start, 0, clock, c.throttle, nullptr);
    for (const auto& [bytes, before] : c.pieces) {
      clock.advance(before);
      progress.add(bytes);
    }
    EXPECT_EQ(clock.now(), c.ends_at) << c.what;
  }
}

TEST(Progress, PayloadAndBrokenDownloadText) {
  EXPECT_EQ(progress_json({"audio y video", 1048576, 2500000}),
            R"({"label":"audio y video","done":1048576,"total":2500000})");
  EXPECT_EQ(progress_json({"dice \"hola\" \\ x", 0, 0}), R"({"label":"dice \"hola\" \\ x","done":0,"total":0})");
  EXPECT_EQ(download_error_text("La otra punta cortó la conexión (os error 104)"),
            "Se cortó la descarga: La otra punta cortó la conexión (os error 104)");
}

class Download : public ::testing::Test, protected testing::ToolsFixture {
 protected:
  // The events' numbers are those of whole transfers: every event but the
  // last two comes more than a million bytes after the one before, and the
  // last two both hold the whole size.
  void expect_events_of_a_transfer(std::uint64_t first, std::uint64_t size) {
    const auto seen = events();
    ASSERT_GE(seen.size(), 2u);
    std::uint64_t last = first;
    // `i + 2 < seen.size()` leaves out the last two events, which may follow closely: one comes
    // when the count reaches the total, the other at the end of the download.
    for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
      EXPECT_GT(seen[i].done - last, TransferProgress::kEventStep) << i;
      EXPECT_EQ(seen[i].total, size);
      EXPECT_EQ(seen[i].label, "audio y video");
      last = seen[i].done;
    }
    EXPECT_EQ(seen[seen.size() - 2], (ToolProgress{"audio y video", size, size}));
    EXPECT_EQ(seen.back(), (ToolProgress{"audio y video", size, size}));
  }
  std::size_t gets() const { return host.requests().size(); }
};

TEST_F(Download, AFreshDownloadGetsItsNameOnlyWhenComplete) {
  const std::string body = pattern_bytes(3'000'000);
  const ToolEntry tool = serve(ffmpeg_tool(), body);
  EXPECT_FALSE(tool_ready(context, "ffmpeg"));
  auto path = ensure_tool(context, tool, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, tool_file(tool));
  EXPECT_EQ(read_bytes(*path), body);
  // The partial file is renamed, not copied, so the two names do not exist side by side
  // afterwards.
  EXPECT_FALSE(fs::exists(partial_file(tool)));
  EXPECT_TRUE(tool_ready(context, "ffmpeg"));
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "ffmpeg is made executable";
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0].method, "GET");
  EXPECT_EQ(host.requests()[0].path, "/herramientas/ffmpeg-8.1-lgpl-linux-x64.bin");
  EXPECT_EQ(host.requests()[0].range, "") << "no range without a partial file";
  expect_events_of_a_transfer(0, body.size());
}

TEST_F(Download, APresentToolThatDoesNotMatchItsDigestIsNeverUsed) {
  struct Case {
    const char* name;
    bool served;         // the host has the real file
    bool system_ffmpeg;  // a system program serves as well
  };
  // In each case the damaged file fails its digest first. Then the tool is fetched (one request),
  // or the fetch gets a 404 and the call fails (one request), or the system's program is returned
  // with no request at all.
  for (const Case& c : {Case{"fetched anew", true, false}, Case{"nothing to fetch", false, false},
                        Case{"the system's program", false, true}}) {
    SCOPED_TRACE(c.name);
    // A fixture of its own for each case, so that neither the request count nor the files carry
    // over from the case before.
    testing::ToolsFixture fixture;
    const ToolEntry tool = c.served ? fixture.serve(ffmpeg_tool(), "real") : fixture.with_digest(ffmpeg_tool(), "real");
    if (c.system_ffmpeg) {
      fixture.context.find_program = [](std::string_view name) -> std::optional<fs::path> {
        return name == "ffmpeg" ? std::optional(fs::path("/usr/bin/ffmpeg")) : std::nullopt;
      };
    }
    write_bytes(fixture.tool_file(tool), "damaged");
    auto path = ensure_tool(fixture.context, tool, false);
    if (c.served) {
      EXPECT_EQ(path.value(), fixture.tool_file(tool));
      EXPECT_EQ(read_bytes(fixture.tool_file(tool)), "real");
    } else if (c.system_ffmpeg) {
      EXPECT_EQ(path.value(), "/usr/bin/ffmpeg");
    } else {
      ASSERT_FALSE(path);
      EXPECT_TRUE(path.error().starts_with("No pude bajar lo necesario para audio y video: ")) << path.error();
    }
    if (!c.served) {
      EXPECT_FALSE(fs::exists(fixture.tool_file(tool))) << "the damaged file is removed";
    }
    EXPECT_EQ(fixture.host.requests().size(), c.system_ffmpeg ? 0u : 1u);
  }
}

// Overwrites the file's bytes in place and puts its times back, so that
// only its content differs.
void overwrite_keeping_stamp(const fs::path& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    // Opening for reading and writing keeps the file from being truncated or replaced, so the
    // inode stays. The size stays only if the caller passes as many bytes as the file holds. The
    // stream has to close before the times are set, as its late write would move the modification
    // time again.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Download, AMatchingToolIsHashedOnceUntilItsFileChanges) {
  const ToolEntry tool = with_digest(ffmpeg_tool(), "kept");
  write_bytes(tool_file(tool), "kept");
  // The first call hashes the file and notes the match in `context.verified`, which the later
  // calls share.
  EXPECT_EQ(ensure_tool(context, tool, false).value(), tool_file(tool));

  // Same size, time and inode: taken as checked, not read again.
  overwrite_keeping_stamp(tool_file(tool), "KEPT");
  // "KEPT" does not match the digest, so getting the path back shows that the content was not read
  // again.
  EXPECT_EQ(ensure_tool(context, tool, false).value(), tool_file(tool));
  EXPECT_EQ(read_bytes(tool_file(tool)), "KEPT");
  EXPECT_EQ(gets(), 0u);

  // Once the file changed it is hashed again, found wrong and fetched anew.
  const struct timespec later[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tool_file(tool).c_str(), later, 0), 0);
  // Until here the host had no answer for this address, so a download in the calls above would
  // have failed.
  host.answer(address(tool), {.body = "kept"});
  EXPECT_EQ(ensure_tool(context, tool, false).value(), tool_file(tool));
  EXPECT_EQ(read_bytes(tool_file(tool)), "kept");
  EXPECT_EQ(gets(), 1u);

  // A file put in its place by a rename is a new file too.
  write_bytes(folder() / "other", "KEPT");
  // The rename brings another inode under the tool's name, while the name and the size of four
  // bytes stay the same.
  fs::rename(folder() / "other", tool_file(tool));
  host.answer(address(tool), {.body = "kept"});
  EXPECT_EQ(ensure_tool(context, tool, false).value(), tool_file(tool));
  EXPECT_EQ(read_bytes(tool_file(tool)), "kept");
  EXPECT_EQ(gets(), 2u);
}

TEST_F(Download, ASystemFfmpegNeedsNoDownload) {
  // The host could serve the tool, so the zero requests below come from the choice of the system's
  // program and not from a failed download.
  const ToolEntry tool = serve(ffmpeg_tool(), "real");
  context.find_program = [](std::string_view name) -> std::optional<fs::path> {
    return name == "ffmpeg" ? std::optional(fs::path("/usr/bin/ffmpeg")) : std::nullopt;
  };
  EXPECT_EQ(ensure_tool(context, tool, false).value(), "/usr/bin/ffmpeg");
  EXPECT_EQ(gets(), 0u);
  write_bytes(tool_file(tool), "real");
  EXPECT_EQ(ensure_tool(context, tool, false).value(), tool_file(tool)) << "the tools folder's file comes first";
}

TEST_F(Download, ACutDownloadIsResumedFromWhereItStopped) {
  const std::string body = pattern_bytes(3'000'000, 11);
  ToolsHost::Answer cut;
  cut.cut_after = 1'200'000;
  const ToolEntry tool = with_digest(ffmpeg_tool(), body);
  ToolsHost::Answer whole;
  cut.body = whole.body = body;
  // The answers are given in the order of the requests: the first breaks off, the second can serve
  // the range.
  host.answer_in_turn(address(tool), {cut, whole});

  auto first = ensure_tool(context, tool, false);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Se cortó la descarga: ")) << first.error();
  EXPECT_EQ(fs::file_size(partial_file(tool)), 1'200'000u);
  EXPECT_FALSE(fs::exists(tool_file(tool)));

  // The log keeps the events of both calls, so the second call's first event is the one at this
  // index.
  const auto before = events().size();
  auto second = ensure_tool(context, tool, false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_bytes(*second), body);
  ASSERT_EQ(gets(), 2u);
  EXPECT_EQ(host.requests()[1].range, "bytes=1200000-");
  const auto seen = events();
  ASSERT_GT(seen.size(), before);
  // The first event of the resumed transfer counts from 1,200,000, and its total is the whole
  // file, not the 1,800,000 bytes still to come.
  EXPECT_GT(seen[before].done, 1'200'000u) << "the resumed bytes count";
  EXPECT_EQ(seen[before].total, 3'000'000u);
  EXPECT_EQ(seen.back(), (ToolProgress{"audio y video", 3'000'000, 3'000'000}));
}

TEST_F(Download, AServerThatIgnoresTheRangeRestartsTheFile) {
  const std::string body = pattern_bytes(2'000'000, 5);
  ToolsHost::Answer ignoring;
  ignoring.honour_range = false;
  const ToolEntry tool = serve(ffmpeg_tool(), body, ignoring);
  // These bytes are not the start of the body. The host sends everything from the first byte, so
  // appending would give a file 1000 bytes too long; the partial file has to be emptied first, and
  // the count starts again from 0.
  write_bytes(partial_file(tool), std::string(1000, 'z'));
  auto path = ensure_tool(context, tool, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_bytes(*path), body);
  EXPECT_EQ(host.requests()[0].range, "bytes=1000-");
  expect_events_of_a_transfer(0, body.size());
}

TEST_F(Download, AWrongDigestLeavesNothingBehind) {
  ToolEntry tool = serve(ffmpeg_tool(), pattern_bytes(100'000));
  // The transfer itself succeeds and only the check after it fails, which is why the error speaks
  // of damage and not of a cut download.
  tool.sha256 = ffmpeg_tool().sha256;  // not the served file's
  EXPECT_EQ(ensure_tool(context, tool, false).error(), "Lo que bajé para audio y video vino dañado. Probá de nuevo.");
  EXPECT_FALSE(fs::exists(partial_file(tool)));
  EXPECT_FALSE(fs::exists(tool_file(tool)));
  // The next call starts from zero.
  EXPECT_FALSE(ensure_tool(context, tool, false));
  // Without a range the damaged bytes cannot have been kept; a leftover partial file would have
  // asked for "bytes=100000-".
  EXPECT_EQ(host.requests()[1].range, "");
}

TEST_F(Download, AFailedRequestLeavesThePartialFileAsItWas) {
  const ToolEntry tool = with_digest(ffmpeg_tool(), "x");  // no answer: 404
  write_bytes(partial_file(tool), "held");
  EXPECT_EQ(ensure_tool(context, tool, false).error(),
            "No pude bajar lo necesario para audio y video: The requested URL returned error: 404");
  // A refused request says nothing about the bytes already held, so they stay for a later resume.
  EXPECT_EQ(read_bytes(partial_file(tool)), "held");

  ToolsHost::Answer failing;
  failing.status = 500;
  // The body of an error answer must not end up in the partial file, or the next call would resume
  // after it.
  const ToolEntry model = serve(background_model_tool(), "error page", failing);
  EXPECT_EQ(ensure_tool(context, model, false).error(),
            "No pude bajar lo necesario para quitar fondos: The requested URL returned error: 500");
  EXPECT_FALSE(fs::exists(partial_file(model)));
  EXPECT_TRUE(events().empty());
}

TEST_F(Download, NoServerAnswersTheConnectionFailure) {
  const ToolEntry tool = with_digest(ffmpeg_tool(), "x");
  {
    testing::ToolsHost gone;  // a port that was free a moment ago and is closed now
    context.base_url = gone.base();
  }
  auto path = ensure_tool(context, tool, false);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("No pude bajar lo necesario para audio y video: Failed to connect to 127.0.0.1"))
      << path.error();
  // Another kind of address fails under the same opening words; what follows them is left open
  // here.
  context.base_url = "ftp://127.0.0.1:1";
  EXPECT_TRUE(ensure_tool(context, tool, false).error().starts_with("No pude bajar lo necesario para audio y video: "));
}

TEST_F(Download, ACompletePartialFileThatIsRefusedIsCheckedAndRenamed) {
  const std::string body = pattern_bytes(500'000, 3);
  const ToolEntry tool = serve(ffmpeg_tool(), body);
  // The request asks for bytes from 500,000 on, but the last one is number 499,999, so the host
  // refuses the range. The partial file is then hashed, and as it matches it is made executable
  // and renamed without a second request.
  write_bytes(partial_file(tool), body);  // the program ended before the rename
  auto path = ensure_tool(context, tool, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_bytes(*path), body);
  EXPECT_FALSE(fs::exists(partial_file(tool)));
  ASSERT_EQ(gets(), 1u);
  EXPECT_EQ(host.requests()[0].range, "bytes=500000-");
  // No bytes arrive, so the only event is the closing one with the file's size.
  EXPECT_EQ(events(), (std::vector<ToolProgress>{{"audio y video", 500'000, 500'000}}));
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(Download, ARefusedPartialFileThatIsNotTheToolIsFetchedAnewInTheSameCall) {
  const std::string body = pattern_bytes(500'000, 3);
  const ToolEntry tool = serve(ffmpeg_tool(), body);
  // The range from 600,000 is refused as well, but here the digest does not match. The partial
  // file is dropped and the same call asks again without a range, so the user sees no error.
  write_bytes(partial_file(tool), pattern_bytes(600'000, 9));  // past the end and wrong
  auto path = ensure_tool(context, tool, false);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_bytes(*path), body);
  ASSERT_EQ(gets(), 2u);
  EXPECT_EQ(host.requests()[0].range, "bytes=600000-");
  EXPECT_EQ(host.requests()[1].range, "");
}

TEST_F(Download, AStalledServerEndsTheDownloadAndThePartialFileStays) {
  ToolsHost::Answer stalled;
  stalled.cut_after = 100'000;
  stalled.stall = true;
  const ToolEntry tool = serve(ffmpeg_tool(), pattern_bytes(1'000'000), stalled);
  // Fast limits for the test; the program's own are 1 byte a second over 60 s.
  context.limits.low_speed_time = 1s;
  context.limits.low_speed_bytes = 1'000'000;
  auto path = ensure_tool(context, tool, false);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Se cortó la descarga: Operation too slow")) << path.error();
  EXPECT_EQ(fs::file_size(partial_file(tool)), 100'000u);
  // The lock is free again.
  EXPECT_TRUE(TOOL_DOWNLOAD_LOCK.try_lock());
  // The lock is shared by the whole program; left held, it would block the next download in this
  // process.
  TOOL_DOWNLOAD_LOCK.unlock();
}

TEST_F(Download, AStopRequestEndsAStalledDownloadAndThePartialFileStays) {
  ToolsHost::Answer stalled;
  stalled.cut_after = 100'000;
  stalled.stall = true;
  const ToolEntry tool = serve(ffmpeg_tool(), pattern_bytes(1'000'000), stalled);
  // Only the stop can end it within the wait below: the speed limit takes two minutes.
  context.limits.low_speed_time = 120s;
  // The download needs its own thread, because this one has to raise the stop while the transfer
  // hangs.
  auto fetching = std::async(std::launch::async, [&] { return ensure_tool(context, tool, false); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto held = [&] {
    // The partial file may not exist yet. The error code keeps `file_size` from throwing, and a
    // missing file counts as 0 bytes.
    std::error_code error;
    const auto size = fs::file_size(partial_file(tool), error);
    return error ? 0 : size;
  };
  while (held() < 100'000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Raised only once the 100,000 bytes are on disk, so the stop meets a transfer that is already
  // stalled and the size checked below is settled.
  request_stop();
  const bool ended = fetching.wait_for(60s) == std::future_status::ready;
  // Cleared before the first assertion that can leave the test: a request still standing would end
  // the downloads of later tests. If the stop was not seen, the future's destructor waits for the
  // download, which the speed limit ends.
  clear_stop_request();
  ASSERT_TRUE(ended) << "the stop request was not seen";
  const auto path = fetching.get();
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Se cortó la descarga: ")) << path.error();
  EXPECT_EQ(fs::file_size(partial_file(tool)), 100'000u);
}

TEST_F(Download, TwoCallersAtOnceMakeOneRequest) {
  const std::string body = pattern_bytes(4'000'000, 21);
  const ToolEntry tool = serve(ffmpeg_tool(), body);
  std::expected<fs::path, std::string> first, second;
  // Either thread may go first. The other waits for the lock and then finds the finished tool, so
  // the host sees one request. Each thread writes its own result, and both are read only after the
  // joins.
  std::thread a([&] { first = ensure_tool(context, tool, false); });
  std::thread b([&] { second = ensure_tool(context, tool, false); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_bytes(*first), body);
  EXPECT_EQ(gets(), 1u);
}

TEST_F(Download, AFinishedDownloadCleansTheFolder) {
  const ToolEntry tool = serve(ffmpeg_tool(), pattern_bytes(1000));
  write_bytes(folder() / "ffmpeg-8.0-lgpl.exe", "older");
  // Names are compared with their case, so this is a stray file and not the tool.
  write_bytes(folder() / "Ffmpeg-8.1-lgpl-linux-x64.bin", "case variant");
  write_bytes(partial_file(onnxruntime_tool()), "another tool's partial");
  write_bytes(tool_file(background_model_tool()), "model");
  fs::create_directories(folder() / "carpeta");
  // The cleaning is part of a successful download: the test does not call it itself.
  ASSERT_TRUE(ensure_tool(context, tool, false));
  EXPECT_FALSE(fs::exists(folder() / "ffmpeg-8.0-lgpl.exe"));
  EXPECT_FALSE(fs::exists(folder() / "Ffmpeg-8.1-lgpl-linux-x64.bin"));
  EXPECT_TRUE(fs::exists(partial_file(onnxruntime_tool())));
  EXPECT_TRUE(fs::exists(tool_file(background_model_tool())));
  EXPECT_TRUE(fs::is_directory(folder() / "carpeta"));
}

TEST_F(Download, WithoutAContentLengthTheEventsCountTheFile) {
  ToolsHost::Answer bare;
  // An empty list, unlike none set, makes the host send no headers of its own, so the length stays
  // unknown.
  bare.headers = std::vector<std::string>{};
  const std::string body = pattern_bytes(1'500'000);
  const ToolEntry tool = serve(ffmpeg_tool(), body, bare);
  ASSERT_TRUE(ensure_tool(context, tool, false));
  const auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  // Total 0 stands for an unknown length. Only the last event, made when the size is known,
  // carries a real total.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].total, 0u);
  EXPECT_EQ(seen.back(), (ToolProgress{"audio y video", 1'500'000, 1'500'000}));
}

TEST_F(Download, WithoutALocalDataFolderNothingIsAsked) {
  // The fixture's `folder` and the paths built on it read this value, so they must not be called
  // after the reset.
  context.local_data_dir.reset();
  EXPECT_EQ(ensure_tool(context, ffmpeg_tool(), false).error(), "no hay carpeta de datos locales");
  EXPECT_EQ(gets(), 0u);
}

}  // namespace
}  // namespace velko
