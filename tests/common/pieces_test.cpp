/*
 * Checks that run_pieces calls its body exactly once for each index, whether helpers start at
 * once, late or not at all, and that an exception thrown by one piece reaches the caller after the
 * remaining pieces have run. The tests' HelperStart lambdas keep threads or tasks in local
 * vectors, so they can be joined or run once run_pieces has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/pieces.hpp"

namespace velko {
namespace {

TEST(Pieces, EveryPieceRunsOnceWhateverTheHelpersDo) {
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> held;
  struct Row {
    const char* name;
    HelperStart start;
  };
  const std::vector<Row> rows = {
      {"threads", [&](std::function<void()> task) { threads.emplace_back(std::move(task)); }},
      // A busy pool: the tasks start only after the caller has returned.
      {"late", [&](std::function<void()> task) { held.push_back(std::move(task)); }},
      {"none", {}},
  };
  for (const auto& row : rows) {
    std::vector<std::atomic<int>> runs(100);
    run_pieces(runs.size(), 4, row.start, [&](std::size_t i) { runs[i].fetch_add(1); });
    // Joined before clear(), because destroying a joinable std::thread ends the process.
    for (auto& thread : threads) thread.join();
    threads.clear();
    for (auto& task : held) task();  // finds nothing left to do
    held.clear();
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << row.name << " piece " << i;
  }
}

TEST(Pieces, AFailingPieceIsThrownAfterTheOthersFinish) {
  std::vector<std::thread> threads;
  const HelperStart start = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  std::atomic<int> finished = 0;
  EXPECT_THROW(run_pieces(20, 3, start,
                          [&](std::size_t i) {
                            if (i == 7) throw std::runtime_error("piece 7");
                            finished.fetch_add(1);
                          }),
               std::runtime_error);
  // 20 pieces less number 7 leaves 19, read before the join below.
  EXPECT_EQ(finished.load(), 19);
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace velko
