#include "framework/quit_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace velko {
namespace {

using namespace std::chrono_literals;

// What the deadline did, in order, instead of ending the test's process.
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> done;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(what));
    changed.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return done.size() >= count; });
  }
};

TEST(QuitDeadline, ATeardownThatOutlivesItsDeadlineEndsTheProcessAfterTheLastWordsWithTheExitCode) {
  Ends ends;
  QuitDeadline deadline([&](int code) { ends.note("end " + std::to_string(code)); });
  deadline.arm(10ms, 0, [&] { ends.note("last words"); });
  // A later request (a second signal, the loop's own end) keeps the first.
  deadline.arm(10ms, 3, [&] { ends.note("other last words"); });
  ASSERT_TRUE(ends.wait_for(2));
  std::lock_guard lock(ends.mutex);
  EXPECT_EQ(ends.done, (std::vector<std::string>{"last words", "end 0"}));
}

TEST(QuitDeadline, ATeardownThatEndsInTimeIsLeftAlone) {
  Ends ends;
  {
    QuitDeadline deadline([&](int code) { ends.note("end " + std::to_string(code)); });
    deadline.arm(10min, 0, [&] { ends.note("last words"); });
  }
  // Disarmed before it was due, and never armed after that.
  QuitDeadline unarmed([&](int code) { ends.note("end " + std::to_string(code)); });
  std::lock_guard lock(ends.mutex);
  EXPECT_TRUE(ends.done.empty());
}

}  // namespace
}  // namespace velko
