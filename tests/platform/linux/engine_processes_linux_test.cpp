#include "platform/linux/engine_processes_linux.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velko {
namespace {

namespace fs = std::filesystem;

// The children below are shells standing for the engine's processes: the
// engine's program is the shell's here.
fs::path shell_program() { return fs::canonical("/bin/sh"); }

// A child whose command line reads as the engine's: a renderer started with
// its own, or a zygote's fork that kept the zygote's.
pid_t start_child(const char* type, const char* script = "kill -STOP $$") {
  pid_t pid = fork();
  if (pid == 0) {
    // It stops itself until it is ended, its command line kept.
    execl("/bin/sh", "sh", "-c", script, type, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool listed(EngineProcesses& processes, pid_t pid) {
  auto found = processes.renderers();
  return std::ranges::any_of(found, [&](const RendererUse& use) { return use.pid == pid; });
}

template <typename Probe>
bool eventually(Probe probe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(EngineProcessesLinux, FindsARendererChildAndHoldsItToAMemoryLimitThenEndsIt) {
  auto processes = linux_engine_processes(shell_program());
  pid_t renderer = start_child("--type=renderer");
  pid_t other = start_child("--type=utility");
  ASSERT_GT(renderer, 0);
  ASSERT_GT(other, 0);
  // The child's command line is its own once it has run exec.
  EXPECT_TRUE(eventually([&] { return listed(*processes, renderer); }));
  EXPECT_FALSE(listed(*processes, other));
  for (const RendererUse& use : processes->renderers()) {
    if (use.pid != renderer) continue;
    EXPECT_GT(use.resident_bytes, 0u);
    EXPECT_GT(use.private_bytes, 0u);
  }

  processes->limit_memory(renderer, 64u << 20);
  rlimit limit{};
  ASSERT_EQ(prlimit(renderer, RLIMIT_DATA, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, 64u << 20);
  processes->limit_memory(renderer, std::nullopt);
  ASSERT_EQ(prlimit(renderer, RLIMIT_DATA, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);

  processes->end(renderer);
  int status = 0;
  ASSERT_EQ(waitpid(renderer, &status, 0), renderer);
  EXPECT_TRUE(WIFSIGNALED(status));
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

TEST(EngineProcessesLinux, AZygotesForkIsARendererAndTheZygoteIsNot) {
  auto processes = linux_engine_processes(shell_program());
  pid_t zygote = start_child("--type=zygote", "sh -c 'kill -STOP $$' --type=zygote");
  ASSERT_GT(zygote, 0);
  std::vector<RendererUse> found;
  EXPECT_TRUE(eventually([&] {
    found = processes->renderers();
    return !found.empty();
  }));
  for (const RendererUse& use : found) {
    EXPECT_NE(use.pid, zygote);
    processes->end(use.pid);
  }
  int status = 0;
  EXPECT_EQ(waitpid(zygote, &status, 0), zygote);
}

TEST(EngineProcessesLinux, AChildInASessionOfItsOwnIsNeverJudgedWhateverItsProgramAndArguments) {
  auto processes = linux_engine_processes(shell_program());
  // As the launcher starts a program: a session of its own.
  pid_t started = fork();
  if (started == 0) {
    ::setsid();
    execl("/bin/sh", "sh", "-c", "kill -STOP $$", "https://ejemplo.com/nota#--type=renderer", "--type=renderer",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(started, 0);
  pid_t renderer = start_child("--type=renderer");
  ASSERT_TRUE(eventually([&] { return listed(*processes, renderer); }));
  EXPECT_FALSE(listed(*processes, started));
  kill(started, SIGKILL);
  kill(renderer, SIGKILL);
  int status = 0;
  waitpid(started, &status, 0);
  waitpid(renderer, &status, 0);
}

// Runs the process's own threads and one more it starts, until it is ended.
pid_t start_threaded_child() {
  pid_t pid = fork();
  if (pid == 0) {
    std::thread([] { ::pause(); }).detach();
    std::thread([] { ::pause(); }).detach();
    ::pause();
    _exit(0);
  }
  return pid;
}

std::vector<int> tasks_of(pid_t pid) {
  std::vector<int> tasks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error))
    tasks.push_back(std::stoi(entry.path().filename().string()));
  return tasks;
}

TEST(EngineProcessesLinux, EveryThreadOfAProcessGetsTheProcessorLast) {
  auto processes = linux_engine_processes(shell_program());
  pid_t child = start_threaded_child();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(eventually([&] { return tasks_of(child).size() == 3; }));
  processes->lower_priority(child);
  for (int task : tasks_of(child)) {
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(task)), 19) << "thread " << task;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// A /proc of processes made for the test: stat, statm, cmdline, the program
// as a link, and the kernel's lists of children where it keeps them.
// Command lines as the kernel keeps them (each argument ended by a NUL), or
// as the engine's processes write theirs again where a session bus is at
// hand: one string of blank-separated words, ended by a NUL or not.
enum class Spelling { arguments, one_string, one_string_unended };

struct FakeProcess {
  int pid;
  int parent;
  int session;
  std::string program;
  std::vector<std::string> arguments;
  std::string schedstat = "1500000000 2500000000 10\n";
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string command_line(const std::vector<std::string>& arguments, Spelling spelling) {
  std::string command;
  for (const std::string& argument : arguments) {
    if (spelling != Spelling::arguments && !command.empty()) command += ' ';
    command += argument;
    if (spelling == Spelling::arguments) command += '\0';
  }
  if (spelling == Spelling::one_string) command += '\0';
  return command;
}

void make_proc(const fs::path& root, const std::vector<FakeProcess>& processes, bool children_lists,
               Spelling spelling = Spelling::arguments) {
  std::map<int, std::vector<int>> children;
  for (const FakeProcess& process : processes) children[process.parent].push_back(process.pid);
  for (const FakeProcess& process : processes) {
    const fs::path folder = root / std::to_string(process.pid);
    write_file(folder / "stat", std::to_string(process.pid) + " (a (b) c) S " + std::to_string(process.parent) + " " +
                                    std::to_string(process.session) + " " + std::to_string(process.session) +
                                    " 0 -1 4194304 100 0 0 0 25 5 0 0 20 0 1 0 100 1000 500\n");
    write_file(folder / "statm", "4000 2000 300 10 0 1500 0\n");
    if (!process.schedstat.empty()) write_file(folder / "schedstat", process.schedstat);
    write_file(folder / "cmdline", command_line(process.arguments, spelling));
    fs::create_symlink(process.program, folder / "exe");
    fs::create_directories(folder / "task" / std::to_string(process.pid));
    if (!children_lists) continue;
    std::string list;
    for (int child : children[process.pid]) list += std::to_string(child) + " ";
    write_file(folder / "task" / std::to_string(process.pid) / "children", list);
  }
}

TEST(EngineProcessesLinux, OnlyTheEnginesOwnProcessesUnderItsOwnZygoteAreRenderers) {
  const std::string engine = "/opt/qt/libexec/QtWebEngineProcess";
  const std::vector<FakeProcess> tree = {
      {100, 1, 50, "/usr/bin/tarvin", {"tarvin"}},
      // The engine's zygote, its forks, and a renderer with a command line
      // of its own whose program was replaced on disk since.
      {101, 100, 50, engine, {engine, "--type=zygote", "--no-sandbox", "--lang=es"}},
      {102, 101, 50, engine, {engine, "--type=zygote", "--no-sandbox", "--lang=es"}},
      {103, 100, 50, engine + " (deleted)", {engine, "--type=renderer"}, ""},
      // A fork of the zygote that wrote its own flags in its command line.
      {104, 101, 50, engine, {engine, "--type=renderer", "--renderer-client-id=7"}},
      // One of the engine's helpers whose words merely end in the zygote's
      // flag, and what it forks.
      {105, 100, 50, engine, {engine, "--type=utility", "--application-name=--type=zygote"}},
      {106, 105, 50, engine, {engine, "--type=zygote"}},
      // Another Qt WebEngine program the launcher started, and its engine.
      {200, 100, 200, "/usr/bin/otro-visor", {"otro-visor"}},
      {201, 200, 200, engine, {engine, "--type=zygote"}},
      {202, 201, 200, engine, {engine, "--type=zygote"}},
      {203, 200, 200, engine, {engine, "--type=renderer"}},
      // A browser given a model-written address, a desktop entry's program
      // whose command line ends in the engine's words.
      {300, 100, 300, "/usr/bin/navegador", {"navegador", "https://ejemplo.com/nota#--type=renderer"}},
      {301, 100, 301, "/usr/bin/visor", {"visor", "--type=renderer"}},
      // The engine's own program, started by the launcher as a desktop entry.
      {400, 100, 400, engine, {engine, "--type=zygote"}},
      {401, 400, 400, engine, {engine, "--type=zygote"}},
      // A tool this program runs in its own session, and what it forks.
      {500, 100, 50, "/usr/bin/ffmpeg", {"ffmpeg", "--type=zygote"}},
      {501, 500, 50, engine, {engine, "--type=zygote"}},
  };
  const std::pair<Spelling, const char*> spellings[] = {
      {Spelling::arguments, "command lines as started"},
      {Spelling::one_string, "command lines written again as one string"},
      {Spelling::one_string_unended, "command lines written again as one string with no end"},
  };
  for (const auto& [spelling, spelled] : spellings) {
    for (bool children_lists : {true, false}) {
      SCOPED_TRACE(spelled);
      SCOPED_TRACE(children_lists ? "the kernel's lists of children" : "every process's parent");
      const fs::path root = fs::path(::testing::TempDir()) / ("fake-proc-" + std::to_string(children_lists));
      fs::remove_all(root);
      make_proc(root, tree, children_lists, spelling);
      auto processes = linux_engine_processes(engine, {root, 100});
      std::map<int, RendererUse> found;
      for (const RendererUse& use : processes->renderers()) found[use.pid] = use;
      std::vector<int> pids;
      for (const auto& [pid, use] : found) pids.push_back(pid);
      EXPECT_EQ(pids, (std::vector<int>{102, 103, 104}));
      // Ran 1.5 s and waited 2.5 s to run; without the kernel's figures, the
      // processor time of stat (30 ticks).
      EXPECT_EQ(found[102].busy_time, std::chrono::milliseconds(4000));
      EXPECT_EQ(found[103].busy_time, std::chrono::milliseconds(30 * 1000 / sysconf(_SC_CLK_TCK)));
      EXPECT_EQ(processes->own_use().pid, 100);
      EXPECT_EQ(processes->own_use().resident_bytes, 2000u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
      fs::remove_all(root);
    }
  }
}

}  // namespace
}  // namespace velko
