#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/runtime.hpp"

namespace velko {
namespace {

TEST(Runtime, PoolRunsEveryJobAndLoopRunsPostedTasksOnItsThread) {
  HeadlessLoop loop;
  BlockingPool pool(3);
  std::atomic<int> done{0};
  std::atomic<int> on_ui{0};
  for (int i = 0; i < 50; ++i) {
    pool.submit([&] {
      loop.post([&] {
        if (loop.on_ui_thread()) ++on_ui;
        ++done;
      });
    });
  }
  ASSERT_TRUE(loop.run_until([&] { return done == 50; }, std::chrono::seconds(30)));
  EXPECT_EQ(on_ui, 50);
  pool.wait_idle();
}

}  // namespace
}  // namespace velko
