// The end signals: each of them makes the descriptor readable once, a second
// one while the program ends kills the process, and the handlers that were
// there come back when the watcher goes.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/end_signals_posix.hpp"

namespace velko {
namespace {

bool readable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1;
}

void (*handler_of(int number))(int) {
  struct sigaction current {};
  ::sigaction(number, nullptr, &current);
  return current.sa_handler;
}

struct Row {
  const char* name;
  int number;
};
const Row kRows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

TEST(EndSignals, EachSignalIsOneRequestAndTheHandlersComeBack) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // What was there before, kept through the watcher's life.
    ::signal(row.number, SIG_IGN);
    {
      auto requests = watch_end_signals();
      ASSERT_TRUE(requests);
      EXPECT_FALSE(watch_end_signals()) << "a second watcher would take the first one's handlers";
      EXPECT_FALSE(readable(requests->descriptor()));
      EXPECT_FALSE(requests->take());
      ::raise(row.number);
      EXPECT_TRUE(readable(requests->descriptor()));
      EXPECT_TRUE(requests->take());
      EXPECT_FALSE(readable(requests->descriptor()));
      EXPECT_FALSE(requests->take());
    }
    EXPECT_EQ(handler_of(row.number), SIG_IGN);
    ::signal(row.number, SIG_DFL);
  }
}

TEST(EndSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& first : kRows) {
    for (const Row& second : kRows) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      EXPECT_EXIT(
          {
            auto requests = watch_end_signals();
            if (!requests) ::_exit(3);
            ::raise(first.number);
            // Still running: the first one only asks.
            if (!requests->take()) ::_exit(4);
            ::raise(second.number);
            ::_exit(5);
          },
          testing::KilledBySignal(second.number), "");
    }
  }
}

}  // namespace
}  // namespace velko
