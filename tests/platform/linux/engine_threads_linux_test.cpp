/*
 * Checks how processor time is summed by thread name from a process's stat files. FakeTasks writes
 * a temporary tree holding process 7, the reader is pointed at that root and pid, and its sums are
 * compared with tick counts turned into milliseconds. The last test calls the reader with its
 * defaults, on the running process.
 */
#include "platform/linux/engine_threads_linux.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velko {
namespace {

namespace fs = std::filesystem;

// A /proc of one process whose threads are written by the test.
class FakeTasks {
 public:
  // The pid in the name keeps runs at the same time apart; a tree left under the same name is
  // removed first.
  FakeTasks() : root_(fs::temp_directory_path() / ("engine-threads-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "7" / "task");
  }
  ~FakeTasks() { fs::remove_all(root_); }
  FakeTasks(const FakeTasks&) = delete;
  FakeTasks& operator=(const FakeTasks&) = delete;

  // User and system ticks land in fields 14 and 15 of the stat line. Writing the same tid again
  // replaces its file.
  void thread(int tid, const std::string& name, int user_ticks, int system_ticks) {
    fs::create_directories(root_ / "7" / "task" / std::to_string(tid));
    std::ofstream(root_ / "7" / "task" / std::to_string(tid) / "stat")
        << tid << " (" << name << ") S 1 7 7 0 -1 4194368 10 0 0 0 " << user_ticks << " " << system_ticks
        << " 0 0 20 0 30 0 100 0 0\n";
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::chrono::milliseconds ticks(int count) {
  // Multiplying first keeps the fraction of a second: at 100 ticks a second, 320 ticks give 3200
  // ms.
  return std::chrono::milliseconds(static_cast<long>(count) * 1000 / sysconf(_SC_CLK_TCK));
}

TEST(EngineThreadsLinux, TheDrawingAndCompositorThreadsAreCountedByNameAndNothingElse) {
  FakeTasks tasks;
  tasks.thread(7, "tarvin", 900, 100);
  tasks.thread(8, "Chrome_InProcGp", 300, 20);
  tasks.thread(9, "VizCompositorTh", 40, 10);
  // Names with blanks and parentheses, and a thread that only looks alike.
  tasks.thread(10, "Chrome_InProcGp) (x", 500, 0);
  tasks.thread(11, "Chrome_InProcG", 500, 0);
  tasks.thread(12, "VizCompositorTh", 5, 5);
  // Drawing is 300 + 20 = 320 and compositing (40 + 10) + (5 + 5) = 60. Cutting thread 10's name
  // at its first parenthesis would wrongly add 500 to drawing.
  auto use = linux_engine_threads(tasks.root(), 7);
  ASSERT_TRUE(use.has_value());
  EXPECT_EQ(use->drawing, ticks(320));
  EXPECT_EQ(use->compositing, ticks(60));
}

TEST(EngineThreadsLinux, NoneWhereTheProcessCannotBeReadAndNothingBeforeTheEngineStarts) {
  FakeTasks tasks;
  // An absent process gives no value, unlike a readable one without engine threads, which gives
  // zeros.
  EXPECT_FALSE(linux_engine_threads(tasks.root(), 99).has_value());
  tasks.thread(7, "tarvin", 900, 100);
  auto use = linux_engine_threads(tasks.root(), 7);
  ASSERT_TRUE(use.has_value());
  EXPECT_EQ(use->drawing, std::chrono::milliseconds(0));
  EXPECT_EQ(use->compositing, std::chrono::milliseconds(0));
}

TEST(EngineThreadsLinux, ThisProcessIsReadFromTheSystem) { EXPECT_TRUE(linux_engine_threads().has_value()); }

}  // namespace
}  // namespace velko
