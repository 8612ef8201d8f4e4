/*
 * Hands out the indexes of a job through one shared atomic counter, so no index is taken twice,
 * and counts finished pieces under a mutex. The caller runs the same loop as the helpers, then
 * waits until the finished count reaches the total and rethrows the first failure recorded. With
 * one piece, no helpers or an empty start, the caller runs the pieces itself in order.
 */
#include "common/pieces.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace velko {
namespace {

// Shared with the helpers, which may start after the caller has returned:
// they find no piece left then and touch nothing else.
struct PieceState {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* piece = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;
  std::exception_ptr error;

  void work() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      std::exception_ptr failure;
      try {
        (*piece)(i);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failure && !error) error = failure;
      if (++done == count) finished.notify_all();
    }
  }
};

}  // namespace

void run_pieces(std::size_t count, std::size_t helpers, const HelperStart& start,
                const std::function<void(std::size_t)>& piece) {
  if (count == 0) return;
  if (count == 1 || helpers == 0 || !start) {
    for (std::size_t i = 0; i < count; ++i) piece(i);
    return;
  }
  auto state = std::make_shared<PieceState>();
  state->count = count;
  state->piece = &piece;
  // The caller takes pieces too, so count - 1 helpers suffice. Each task holds its own reference
  // to the state, which a late one still reads.
  for (std::size_t i = 0; i < std::min(helpers, count - 1); ++i) start([state] { state->work(); });
  state->work();
  std::unique_lock lock(state->mutex);
  state->finished.wait(lock, [&] { return state->done == state->count; });
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace velko
