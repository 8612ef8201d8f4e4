// Outside programs run to their end: arguments verbatim, empty standard
// input, both streams captured, a process group of their own, the time
// limit; the search path; shared libraries.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "common/stop_request.hpp"
#include "platform/linux/process_runner_linux.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A run that could not be made fails the calling test here, but the caller still gets a default
// ProcessResult, so its later checks read empty fields instead of a missing value.
ProcessResult run_ok(ProcessRunner& runner, ProcessRequest request) {
  auto result = runner.run(request);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result.value_or(ProcessResult{});
}

ProcessRequest shell(std::string script, std::vector<std::string> extra = {}) {
  ProcessRequest request;
  request.program = "/bin/sh";
  // With sh -c the word after the script becomes $0. The extra "sh" takes that place, so the extra
  // arguments start at $1 and "$@" holds just them.
  request.arguments = {"-c", std::move(script), "sh"};
  request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
  return request;
}

TEST(ProcessRunner, PassesArgumentsVerbatimAndCapturesBothStreams) {
  auto runner = make_process_runner();
  // The brackets mark where each argument starts and ends: a split, joined, dropped or expanded
  // argument changes the text, and the empty one still shows as [].
  const auto result = run_ok(*runner, shell(R"(for a in "$@"; do printf '[%s]' "$a"; done; echo oops >&2; exit 3)",
                                            {"two words", "", "\"quoted\"", "$HOME;|&", "-x"}));
  EXPECT_EQ(result.standard_output, R"([two words][]["quoted"][$HOME;|&][-x])");
  EXPECT_EQ(result.standard_error, "oops\n");
  EXPECT_EQ(result.exit_code, 3);
  // A program that ran and exited with 3 is still a value of run(), not an error; the non-zero
  // code is what makes succeeded() false.
  EXPECT_FALSE(result.succeeded());
  EXPECT_FALSE(result.timed_out);
}

TEST(ProcessRunner, StandardInputIsEmptyAndLargeOutputIsKeptWhole) {
  auto runner = make_process_runner();
  // cat copies its input until end of file. With empty input it ends at once and leaves only
  // "end"; with the test's own input inherited it could wait on a terminal.
  const auto read = run_ok(*runner, shell("cat; echo end"));
  EXPECT_EQ(read.standard_output, "end\n");
  EXPECT_TRUE(read.succeeded());
  // More than a pipe holds, on both streams at once.
  const auto big = run_ok(*runner, shell("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"));
  // The shell keeps stdout open while the second head fills stderr. A runner that read stdout to
  // its end before touching stderr would wait for the shell while head waits for room in the pipe.
  EXPECT_EQ(big.standard_output.size(), 300000u);
  EXPECT_EQ(big.standard_error.size(), 200000u);
}

TEST(ProcessRunner, RunsInAProcessGroupOfItsOwn) {
  auto runner = make_process_runner();
  // Field 5 of /proc/<pid>/stat is the process group, and $$ names the outer shell even inside $(
  // ). The output is the pid and the group on one line, such as "4711 4711". Cutting at spaces
  // works because the program name "(sh)" holds none.
  const auto result = run_ok(*runner, shell("echo $$ $(cut -d' ' -f5 /proc/$$/stat)"));
  std::istringstream fields(result.standard_output);
  long pid = 0, group = 0;
  fields >> pid >> group;
  // Equal numbers mean that the program leads its group. The check after this one makes sure it is
  // not the test's group, where a signal to the group would hit the test itself.
  EXPECT_EQ(pid, group);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

TEST(ProcessRunner, ASignalEndingTheProgramIsReported) {
  auto runner = make_process_runner();
  const auto result = run_ok(*runner, shell("kill -9 $$"));
  // A program killed by a signal leaves no exit status, so exit_code has to test false and signal
  // carries the number.
  EXPECT_FALSE(result.exit_code);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_FALSE(result.succeeded());
}

// The process's state letter from /proc, or 0 once it is gone.
char process_state(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the fixed point. In "42 (sleep) S 1" it is at index 9 and the state letter two further, at 11.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

TEST(ProcessRunner, TimeLimitEndsTheWholeGroupEvenWhenTermIsIgnored) {
  auto runner = make_process_runner();
  // A signal that is ignored stays ignored across exec, so the sleep started after the trap
  // ignores SIGTERM as well. echo $! gives its pid to the test.
  ProcessRequest request = shell("trap '' TERM; sleep 30 & echo $!; wait; wait");
  request.time_limit = 200ms;
  request.kill_grace = 200ms;
  const auto result = run_ok(*runner, request);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  // What the script wrote before it was killed is still returned, which is how the pid of the
  // sleep gets here.
  const long child = std::stol(result.standard_output);
  // The sleep in the group is gone too (or a zombie waiting for its reaper).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  char state = process_state(child);
  // The sleep is the shell's child, so the test cannot wait for it and has to poll. The 10 s
  // deadline stays well below sleep 30, so a sleep that survived the kill does not end by itself
  // in time to pass.
  while (state != 0 && state != 'Z' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    state = process_state(child);
  }
  EXPECT_TRUE(state == 0 || state == 'Z') << state;
}

TEST(ProcessRunner, AProgramThatFinishesInTimeIsNotStopped) {
  auto runner = make_process_runner();
  ProcessRequest request = shell("echo done");
  // Far more than echo needs, so a run reported as timed out here was reported wrongly.
  request.time_limit = 60s;
  const auto result = run_ok(*runner, request);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.standard_output, "done\n");
}

// A stop request of the process, taken back when the test ends.
struct StopRequestScope {
  StopRequestScope() { request_stop(); }
  // The request holds for the whole process. Left in place it would make runs in later tests fail,
  // as NothingStartsOnceAStopIsRequested shows; a destructor also clears it when an ASSERT leaves
  // the test early.
  ~StopRequestScope() { clear_stop_request(); }
};

TEST(ProcessRunner, AStopRequestEndsAProgramWithoutLimitAndItsWholeGroup) {
  auto runner = make_process_runner();
  const fs::path marks = fs::temp_directory_path() / ("velko-stop-" + std::to_string(::getpid()));
  // A file left by an earlier process with the same pid would end the wait below before the
  // program has started.
  fs::remove(marks);
  // It ignores SIGTERM and so does the child it leaves in its group.
  ProcessRequest request =
      shell("trap '' TERM; sleep 600 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait; wait", {marks.string()});
  // run() blocks until the program ends, so it needs its own thread. The lambda uses runner and
  // request by reference; both are declared before the future, whose destructor waits for the
  // thread, so they outlive it.
  auto running = std::async(std::launch::async, [&] { return runner->run(request); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(marks) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The script writes the pid to a ".tmp" name and then renames it, so once this file exists it
  // holds the complete number.
  ASSERT_TRUE(fs::exists(marks));
  std::ifstream in(marks);
  long child = 0;
  in >> child;
  fs::remove(marks);

  // Made only after the mark file has shown that the program runs; an earlier request would keep
  // it from starting at all.
  StopRequestScope stopping;
  // 60 s is far below sleep 600, so a run that is ready by now was ended by the request and not by
  // the script finishing.
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << "the stop request was not seen";
  const auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->stopped);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  char state = process_state(child);
  while (state != 0 && state != 'Z' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    state = process_state(child);
  }
  EXPECT_TRUE(state == 0 || state == 'Z') << state;
}

TEST(ProcessRunner, NothingStartsOnceAStopIsRequested) {
  auto runner = make_process_runner();
  const fs::path mark = fs::temp_directory_path() / ("velko-started-" + std::to_string(::getpid()));
  StopRequestScope stopping;
  // Here run() answers an error, unlike a program already running, which gives a result with
  // stopped set.
  EXPECT_FALSE(runner->run(shell("touch \"$1\"", {mark.string()})));
  EXPECT_FALSE(fs::exists(mark));
}

class TempFolder : public ::testing::Test {
 protected:
  TempFolder() {
    // mkdtemp() writes the chosen letters over the six X in place, so it needs a writable buffer
    // and not a constant.
    std::string pattern = (fs::temp_directory_path() / "velko-runner-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() override { fs::remove_all(root_); }
  // Missing parent folders are made too, so "b/tool/inner" turns b/tool into a folder. The
  // permissions are set after writing, because a file made read-only first could not be filled.
  fs::path program(const std::string& relative, const std::string& script, fs::perms perms = fs::perms::owner_all) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << script;
    fs::permissions(path, perms);
    return path;
  }
  fs::path root_;
};

using ProgramSearch = TempFolder;

TEST_F(ProgramSearch, TakesTheFirstExecutableFileOfAnAbsoluteEntry) {
  program("a/tool", "#!/bin/sh\necho a\n", fs::perms::owner_read);  // not executable
  program("b/tool/inner", "");                                      // b/tool is a folder
  const fs::path found = program("c/tool", "#!/bin/sh\necho c\n");
  program("d/tool", "#!/bin/sh\necho d\n");
  // The search has to pass over a relative entry, a file without the execute bit, an empty entry
  // and a folder named tool before c/tool matches; d/tool shows that the first match wins.
  const std::string list = "relative:" + (root_ / "a").string() + "::" + (root_ / "b").string() + ":" +
                           (root_ / "c").string() + ":" + (root_ / "d").string();
  auto runner = make_process_runner(list);
  EXPECT_EQ(runner->find_program("tool"), found);
  EXPECT_EQ(runner->find_program("missing"), std::nullopt);
  // A name with a slash is not joined to the entries, although c/tool does exist below root_.
  EXPECT_EQ(runner->find_program("c/tool"), std::nullopt);
  EXPECT_EQ(runner->find_program(""), std::nullopt);
  // A bare name runs what the search finds.
  ProcessRequest request;
  request.program = "tool";
  EXPECT_EQ(run_ok(*runner, request).standard_output, "c\n");
}

TEST_F(ProgramSearch, RelativeEntriesAreNeverSearched) {
  const fs::path before = fs::current_path();
  // From here both "rel" and "./rel" lead to an executable tool, so finding nothing can only be
  // due to the entries being relative.
  fs::current_path(root_);
  program("rel/tool", "#!/bin/sh\necho rel\n");
  auto runner = make_process_runner("rel:./rel");
  EXPECT_EQ(runner->find_program("tool"), std::nullopt);
  // The current folder belongs to the whole process and root_ is deleted after the test, so later
  // tests would otherwise run inside a removed folder.
  fs::current_path(before);
}

TEST_F(ProgramSearch, AProgramThatCannotStartAnswersTheSystemText) {
  auto runner = make_process_runner("");
  ProcessRequest request;
  request.program = root_ / "missing";
  auto missing = runner->run(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No existe el archivo o la carpeta (os error 2)");
  // This file exists but may only be read, which gives error 13 (EACCES) where the missing one
  // gave 2 (ENOENT).
  request.program = program("plain", "echo hi\n", fs::perms::owner_read);
  auto refused = runner->run(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permiso denegado (os error 13)");
  // A bare name that the search does not find answers with the same text as a missing path.
  request.program = "unknown-name";
  EXPECT_EQ(runner->run(request).error(), "No existe el archivo o la carpeta (os error 2)");
}

using Libraries = TempFolder;

TEST_F(Libraries, LoadsALibraryAndFindsItsSymbols) {
  auto loader = make_library_loader();
  auto library = loader->load("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  auto found = (*library)->symbol("getpid");
  ASSERT_TRUE(found) << found.error();
  // Calling the address and comparing pids shows that it is the real function and not merely a
  // non-null pointer.
  EXPECT_EQ(reinterpret_cast<pid_t (*)()>(*found)(), ::getpid());
  auto missing = (*library)->symbol("no_such_symbol_here");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no_such_symbol_here"), std::string::npos);
}

TEST_F(Libraries, AFileThatIsNoLibraryAnswersTheLoadersText) {
  const fs::path junk = program("junk.so", "not a shared library");
  auto library = make_library_loader()->load(junk);
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find(junk.string()), std::string::npos) << library.error();
}

}  // namespace
}  // namespace velko
